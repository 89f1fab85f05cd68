#pragma once
// The whole engine core.

#include "ecs/access.hpp"
#include "ecs/commands.hpp"
#include "ecs/component.hpp"
#include "ecs/entity.hpp"
#include "ecs/error.hpp"
#include "ecs/event.hpp"
#include "ecs/message.hpp"
#include "ecs/observer.hpp"
#include "ecs/params.hpp"
#include "ecs/query.hpp"
#include "ecs/relationship.hpp"
#include "ecs/system.hpp"
#include "ecs/world.hpp"
#include "ecs/one_shot.hpp"
#include "ecs/schedule.hpp"
#include "ecs/conditions.hpp"
