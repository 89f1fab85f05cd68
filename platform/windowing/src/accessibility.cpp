#include "windowing/accessibility.hpp"

namespace windowing {

void InMemoryAccessibilityAdapter::activate() {
  AccessTreeUpdate initial = handlers_.activation();
  std::lock_guard lock(mutex_);
  active_ = true;
  apply(std::move(initial));
}

void InMemoryAccessibilityAdapter::deactivate() {
  {
    std::lock_guard lock(mutex_);
    active_ = false;
  }
  handlers_.deactivation();
}

void InMemoryAccessibilityAdapter::apply(AccessTreeUpdate update) {
  for (const auto& [id, node] : update.nodes) nodes_[id] = node;
  if (update.tree) tree_ = update.tree;
  focus_ = update.focus;
  updates_.push_back(std::move(update));
}

void InMemoryAccessibilityAdapter::update_if_active(const std::function<AccessTreeUpdate()>& build) {
  {
    std::lock_guard lock(mutex_);
    if (!active_) return;
  }
  AccessTreeUpdate update = build();
  std::lock_guard lock(mutex_);
  apply(std::move(update));
}

bool InMemoryAccessibilityAdapter::is_active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::optional<AccessNode> InMemoryAccessibilityAdapter::node(uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

std::optional<AccessTreeDescription> InMemoryAccessibilityAdapter::tree() const {
  std::lock_guard lock(mutex_);
  return tree_;
}

uint64_t InMemoryAccessibilityAdapter::focus() const {
  std::lock_guard lock(mutex_);
  return focus_;
}

std::vector<AccessTreeUpdate> InMemoryAccessibilityAdapter::updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

}  // namespace windowing
