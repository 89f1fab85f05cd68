/*
 * Decides whether two systems may run side by side, from the components they touch and the
 * entities they can match. A ComponentSet is a growable bit set; a FilteredAccess pairs read and
 * write sets with filters; a FilteredAccessSet compares the accesses of whole systems. Overlapping
 * data is a conflict only when the filters cannot prove that the matched entities differ.
 */
#include "ecs/access.hpp"

namespace ecs {

// Grows the words on demand: component 70 lands in word 1, bit 6, so an empty set is resized to
// two words first.
void ComponentSet::insert(ComponentId c) {
  const size_t w = c / 64;
  if (w >= words_.size()) words_.resize(w + 1, 0);
  words_[w] |= uint64_t{1} << (c % 64);
}

void ComponentSet::unite(const ComponentSet& o) {
  if (o.words_.size() > words_.size()) words_.resize(o.words_.size(), 0);
  for (size_t i = 0; i < o.words_.size(); ++i) words_[i] |= o.words_[i];
}

// The filters are alternatives joined by "or". One empty alternative matches every entity, while
// an empty list would match none, so the list must start with this entry.
FilteredAccess::FilteredAccess() : filters{AccessFilter{}} {}
FilteredAccess::FilteredAccess(const FilteredAccess&) = default;
FilteredAccess::FilteredAccess(FilteredAccess&&) noexcept = default;
FilteredAccess& FilteredAccess::operator=(const FilteredAccess&) = default;
FilteredAccess& FilteredAccess::operator=(FilteredAccess&&) noexcept = default;
FilteredAccess::~FilteredAccess() = default;

void FilteredAccess::add_read(ComponentId c) { read.insert(c); }
// A write also counts as a read, so conflicts_with finds two writers by testing one side's writes
// against the other's reads.
void FilteredAccess::add_write(ComponentId c) {
  read.insert(c);
  write.insert(c);
}
void FilteredAccess::and_with(ComponentId c) {
  for (auto& f : filters) f.with.insert(c);
}
void FilteredAccess::and_without(ComponentId c) {
  for (auto& f : filters) f.without.insert(c);
}

// Builds the cross product, since both sides are lists of alternatives: (A) and (B or C) becomes
// (A,B) or (A,C). Two alternatives against three give six, and an empty operand leaves none.
void FilteredAccess::and_filters(const std::vector<AccessFilter>& other) {
  std::vector<AccessFilter> out;
  for (const AccessFilter& a : filters) {
    for (const AccessFilter& b : other) {
      AccessFilter f = a;
      f.with.unite(b.with);
      f.without.unite(b.without);
      out.push_back(std::move(f));
    }
  }
  filters = std::move(out);
}

// Each pair of alternatives must contradict, one requiring what the other excludes. A single
// compatible pair means some entity could match both.
bool FilteredAccess::is_disjoint_by_filters(const FilteredAccess& o) const {
  for (const AccessFilter& a : filters) {
    for (const AccessFilter& b : o.filters) {
      if (!a.with.intersects(b.without) && !a.without.intersects(b.with)) return false;
    }
  }
  return true;
}

bool FilteredAccess::conflicts_with(const FilteredAccess& o) const {
  bool overlap = false;
  if (write_all || o.write_all) {
    overlap = true;
  } else {
    overlap = write.intersects(o.read) || o.write.intersects(read) ||
              (read_all && !o.write.empty()) || (o.read_all && !write.empty());
  }
  if (!overlap) return false;
  return !is_disjoint_by_filters(o);
}

bool FilteredAccess::requires_component(ComponentId c) const {
  for (const AccessFilter& f : filters) {
    if (!f.with.contains(c)) return false;
  }
  // With no alternatives the loop proves nothing, so the answer is false rather than vacuously
  // true.
  return !filters.empty();
}

bool FilteredAccessSet::conflicts_with(const FilteredAccessSet& o) const {
  if (exclusive || o.exclusive) return true;
  for (const auto& a : accesses) {
    for (const auto& b : o.accesses) {
      if (a.conflicts_with(b)) return true;
    }
  }
  return false;
}

bool FilteredAccessSet::self_conflict(size_t& a, size_t& b) const {
  for (size_t i = 0; i < accesses.size(); ++i) {
    for (size_t j = i + 1; j < accesses.size(); ++j) {
      // Members of the same non-zero param_set may overlap; zero means no group, so two zeros are
      // still compared.
      if (accesses[i].param_set != 0 && accesses[i].param_set == accesses[j].param_set) continue;
      if (accesses[i].conflicts_with(accesses[j])) {
        a = i;
        b = j;
        return true;
      }
    }
  }
  return false;
}

}  // namespace ecs
