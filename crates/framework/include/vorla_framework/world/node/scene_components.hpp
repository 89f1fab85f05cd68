#pragma once
// The components every spawned scene node carries besides its own: a name,
// a depth offset and a picking marker. They belong to the engine and to the
// layout package, so builders are written against this description of them:
//
//   struct Components {
//     using Name = ...;         // the engine's name component
//     using Depth = ...;        // the layout package's depth offset component
//     using Picking = ...;      // the engine's picking marker
//     using PlainLayout = ...;  // the layout package's plain (non-flow) layout
//     static Name name(std::string_view);
//     static Depth depth(float);
//     // The marker set to ignore: the node neither blocks pointer hits on
//     // what lies below nor takes hover itself.
//     static Picking picking_ignore();
//   };

#include <concepts>
#include <string_view>

namespace vorla_framework::world::node {

template <class C>
concept SceneNodeComponents =
    std::movable<typename C::Name> && std::movable<typename C::Depth> &&
    std::movable<typename C::Picking> && std::movable<typename C::PlainLayout> &&
    requires(std::string_view text, float depth) {
      { C::name(text) } -> std::same_as<typename C::Name>;
      { C::depth(depth) } -> std::same_as<typename C::Depth>;
      { C::picking_ignore() } -> std::same_as<typename C::Picking>;
    };

// Marker of framework layout nodes: flow containers and other nodes that
// only lay out.
struct LayoutNode {
  friend constexpr bool operator==(LayoutNode, LayoutNode) = default;
};

}  // namespace vorla_framework::world::node
