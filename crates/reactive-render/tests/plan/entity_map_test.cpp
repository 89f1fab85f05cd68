#include "reactive_render/plan/entity_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

namespace reactive_render::plan {
namespace {

using Reference = std::unordered_map<ecs::Entity, uint32_t>;

void expect_same(const EntityMap<uint32_t>& map, const Reference& reference, const std::vector<ecs::Entity>& keys) {
  ASSERT_EQ(map.size(), reference.size());
  size_t visited = 0;
  for (const auto& [e, v] : map) {
    ++visited;
    const auto it = reference.find(e);
    ASSERT_NE(it, reference.end()) << e.index << "/" << e.generation;
    EXPECT_EQ(v, it->second);
  }
  EXPECT_EQ(visited, reference.size());
  for (ecs::Entity e : keys) {
    const auto it = reference.find(e);
    ASSERT_EQ(map.contains(e), it != reference.end()) << e.index << "/" << e.generation;
    if (it != reference.end()) {
      EXPECT_EQ(map.at(e), it->second);
      EXPECT_EQ(map.find(e)->second, it->second);
    } else {
      EXPECT_EQ(map.get(e), nullptr);
      EXPECT_EQ(map.find(e), map.end());
    }
  }
}

// Random inserts, erases by key and erases while iterating, against a hash
// map. The keys share indices across generations (an entity kept beside the
// one that took its index), and some lie far beyond the table's reach.
TEST(EntityMap, AnswersAsAHashMapThroughInsertsAndErases) {
  std::vector<ecs::Entity> keys;
  for (uint32_t index = 0; index < 300; ++index) {
    for (uint32_t generation = 0; generation < 3; ++generation) keys.push_back({index, generation});
  }
  for (uint32_t index : {70'000u, 1'000'000u, 0xFFFFFFFEu}) keys.push_back({index, 0});
  keys.push_back(ecs::Entity::PLACEHOLDER);

  std::mt19937 random(7);
  EntityMap<uint32_t> map;
  Reference reference;
  for (int step = 0; step < 4000; ++step) {
    const ecs::Entity e = keys[random() % keys.size()];
    const uint32_t value = static_cast<uint32_t>(random());
    switch (random() % 8) {
      case 0:
        EXPECT_EQ(map.erase(e), reference.erase(e));
        break;
      case 1: {
        // Erase every entry of one generation while iterating.
        const uint32_t generation = e.generation;
        for (auto it = map.begin(); it != map.end();) {
          if (it->first.generation == generation && it->second % 3 == 0) {
            reference.erase(it->first);
            it = map.erase(it);
          } else {
            ++it;
          }
        }
        break;
      }
      default:
        map[e] = value;
        reference[e] = value;
    }
    if (step % 97 == 0) expect_same(map, reference, keys);
  }
  expect_same(map, reference, keys);
  map.clear();
  reference.clear();
  expect_same(map, reference, keys);
  map[keys[5]] = 9;
  reference[keys[5]] = 9;
  expect_same(map, reference, keys);
}

// The entity that took a despawned entity's index is not found through the
// despawned one's entry, whichever of them came first or is erased first.
TEST(EntityMap, EntitiesSharingAnIndexKeepTheirOwnValues) {
  const ecs::Entity old_entity{4, 1}, new_entity{4, 2};
  for (bool old_first : {true, false}) {
    for (bool erase_old : {true, false}) {
      EntityMap<uint32_t> map;
      map[old_first ? old_entity : new_entity] = old_first ? 10 : 20;
      map[old_first ? new_entity : old_entity] = old_first ? 20 : 10;
      map[{5, 0}] = 30;
      EXPECT_EQ(map.at(old_entity), 10u);
      EXPECT_EQ(map.at(new_entity), 20u);
      EXPECT_FALSE(map.contains({4, 0}));
      const ecs::Entity gone = erase_old ? old_entity : new_entity, kept = erase_old ? new_entity : old_entity;
      EXPECT_EQ(map.erase(gone), 1u);
      EXPECT_FALSE(map.contains(gone));
      EXPECT_EQ(map.at(kept), erase_old ? 20u : 10u);
      EXPECT_EQ(map.at({5, 0}), 30u);
      map[gone] = 40;
      EXPECT_EQ(map.at(gone), 40u);
      EXPECT_EQ(map.at(kept), erase_old ? 20u : 10u);
      EXPECT_EQ(map.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace reactive_render::plan
