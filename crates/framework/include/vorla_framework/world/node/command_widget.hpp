#pragma once
// The interface of the framework's command widgets: a builder whose `spawn`
// consumes it, queues its work on the commands and returns an entity at
// once: the new widget's root, or, for a builder that edits an entity that
// already exists (`FlowItem`, `GridItem`), that entity.

#include <concepts>
#include <utility>

#include "ecs/commands.hpp"

namespace vorla_framework::world::node {

template <class B>
concept CommandWidget = std::movable<B> && requires(B builder, ecs::Commands& commands) {
  { std::move(builder).spawn(commands) } -> std::same_as<ecs::Entity>;
};

}  // namespace vorla_framework::world::node
