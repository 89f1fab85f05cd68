#include "atk_accessibility.hpp"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/log.hpp"
#include "base/thread.hpp"

namespace windowing::detail {

namespace {

QUON_LOG_TARGET("windowing::accessibility")

struct WindowModel;

// What each ATK object of ours carries (a11y thread only).
struct NodeData {
  WindowModel* window = nullptr;  // null for the application root
  uint64_t id = 0;
  AccessNode node;
  std::vector<AtkObject*> children;  // strong references
  bool focused = false;
};

// One window's objects.
struct WindowModel {
  uint64_t serial = 0;
  AccessibilityHandlers handlers;
  std::shared_ptr<std::atomic<bool>> active;
  std::shared_ptr<const ScreenOrigin> origin;
  AtkObject* window = nullptr;                // strong reference
  std::optional<uint64_t> window_id;          // known from the first tree
  std::map<uint64_t, AtkObject*> nodes;       // strong references, window excluded
  AtkObject* focus = nullptr;
};

NodeData* data_of(AtkObject* obj);

}  // namespace

}  // namespace windowing::detail

// ------------------------------------------------------------------ GObject

extern "C" {

struct QuonAtkNode {
  AtkObject parent;
  windowing::detail::NodeData* data;
};

struct QuonAtkNodeClass {
  AtkObjectClass parent_class;
};

}  // extern "C"

static void quon_atk_node_action_init(AtkActionIface* iface);
static void quon_atk_node_component_init(AtkComponentIface* iface);

G_DEFINE_TYPE_WITH_CODE(QuonAtkNode, quon_atk_node, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, quon_atk_node_action_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, quon_atk_node_component_init))

// Nodes whose role carries a value (sliders, spin buttons, progress) or a
// text (text inputs) are made of these subtypes, so that only they offer
// the value or text interface.
struct QuonAtkValueNode {
  QuonAtkNode parent;
};
struct QuonAtkValueNodeClass {
  QuonAtkNodeClass parent_class;
};
struct QuonAtkTextNode {
  QuonAtkNode parent;
};
struct QuonAtkTextNodeClass {
  QuonAtkNodeClass parent_class;
};

static void quon_atk_value_init(AtkValueIface* iface);
static void quon_atk_text_init(AtkTextIface* iface);

G_DEFINE_TYPE_WITH_CODE(QuonAtkValueNode, quon_atk_value_node, quon_atk_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, quon_atk_value_init))
G_DEFINE_TYPE_WITH_CODE(QuonAtkTextNode, quon_atk_text_node, quon_atk_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, quon_atk_text_init))

static void quon_atk_value_node_init(QuonAtkValueNode*) {}
static void quon_atk_value_node_class_init(QuonAtkValueNodeClass*) {}
static void quon_atk_text_node_init(QuonAtkTextNode*) {}
static void quon_atk_text_node_class_init(QuonAtkTextNodeClass*) {}

namespace windowing::detail {
namespace {

NodeData* data_of(AtkObject* obj) { return reinterpret_cast<QuonAtkNode*>(obj)->data; }

void ensure_active(WindowModel& w);

gint node_n_children(AtkObject* obj) {
  NodeData* d = data_of(obj);
  if (!d) return 0;
  if (d->window && obj == d->window->window) ensure_active(*d->window);
  return static_cast<gint>(d->children.size());
}

AtkObject* node_ref_child(AtkObject* obj, gint i) {
  NodeData* d = data_of(obj);
  if (!d) return nullptr;
  if (d->window && obj == d->window->window) ensure_active(*d->window);
  if (i < 0 || static_cast<size_t>(i) >= d->children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(d->children[static_cast<size_t>(i)]));
}

gint node_index_in_parent(AtkObject* obj) {
  AtkObject* parent = atk_object_get_parent(obj);
  if (!parent || !G_TYPE_CHECK_INSTANCE_TYPE(parent, quon_atk_node_get_type())) return -1;
  NodeData* p = data_of(parent);
  if (!p) return -1;
  auto it = std::find(p->children.begin(), p->children.end(), obj);
  return it == p->children.end() ? -1 : static_cast<gint>(it - p->children.begin());
}

AtkStateSet* node_ref_state_set(AtkObject* obj) {
  AtkStateSet* set = atk_state_set_new();
  NodeData* d = data_of(obj);
  if (!d) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (!d->node.disabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (d->node.read_only) atk_state_set_add_state(set, ATK_STATE_READ_ONLY);
  const AccessRole role = d->node.role;
  if (role == AccessRole::TextInput || role == AccessRole::PasswordInput || role == AccessRole::MultilineTextInput) {
    if (!d->node.read_only && !d->node.disabled) atk_state_set_add_state(set, ATK_STATE_EDITABLE);
    atk_state_set_add_state(set, role == AccessRole::MultilineTextInput ? ATK_STATE_MULTI_LINE : ATK_STATE_SINGLE_LINE);
  }
  if (d->node.toggled && *d->node.toggled == AccessToggled::True) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  if (d->node.toggled && *d->node.toggled == AccessToggled::Mixed) atk_state_set_add_state(set, ATK_STATE_INDETERMINATE);
  if (d->node.expanded) {
    atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
    if (*d->node.expanded) atk_state_set_add_state(set, ATK_STATE_EXPANDED);
  }
  if (d->node.selected) {
    atk_state_set_add_state(set, ATK_STATE_SELECTABLE);
    if (*d->node.selected) atk_state_set_add_state(set, ATK_STATE_SELECTED);
  }
  if (d->window) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (d->focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  return set;
}

}  // namespace
}  // namespace windowing::detail

static void quon_atk_node_init(QuonAtkNode* self) { self->data = nullptr; }

static void quon_atk_node_class_init(QuonAtkNodeClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = windowing::detail::node_n_children;
  atk->ref_child = windowing::detail::node_ref_child;
  atk->get_index_in_parent = windowing::detail::node_index_in_parent;
  atk->ref_state_set = windowing::detail::node_ref_state_set;
}

// The actions of a node of a window: "click" (the service's press) first,
// then the node's other standard actions, then its custom actions, named
// by their descriptions.
namespace windowing::detail {
namespace {

const char* action_name_of(AccessAction a) {
  switch (a) {
    case AccessAction::Click: return "click";
    case AccessAction::Focus: return "focus";
    case AccessAction::Blur: return "blur";
    case AccessAction::Collapse: return "collapse";
    case AccessAction::Expand: return "expand";
    case AccessAction::Increment: return "increment";
    case AccessAction::Decrement: return "decrement";
    case AccessAction::SetValue: return "set value";
    case AccessAction::ScrollIntoView: return "scroll into view";
    case AccessAction::ShowContextMenu: return "show context menu";
    case AccessAction::CustomAction: return "custom action";
  }
  return "";
}

// The request of action i, or none when i is out of range.
std::optional<AccessActionRequest> action_request(const NodeData& d, gint i) {
  if (i < 0 || !d.window) return std::nullopt;
  const size_t at = static_cast<size_t>(i);
  const size_t standard = d.node.actions.size();
  if (at == 0) return AccessActionRequest{AccessAction::Click, d.id, {}, {}, {}};
  if (at <= standard) return AccessActionRequest{d.node.actions[at - 1], d.id, {}, {}, {}};
  if (at - 1 - standard < d.node.custom_actions.size()) {
    return AccessActionRequest{AccessAction::CustomAction, d.id, {}, {}, d.node.custom_actions[at - 1 - standard].id};
  }
  return std::nullopt;
}

}  // namespace
}  // namespace windowing::detail

static gint action_n(AtkAction* action) {
  windowing::detail::NodeData* d = reinterpret_cast<QuonAtkNode*>(action)->data;
  if (!d || !d->window) return 0;
  return static_cast<gint>(1 + d->node.actions.size() + d->node.custom_actions.size());
}
static const gchar* action_name(AtkAction* action, gint i) {
  windowing::detail::NodeData* d = reinterpret_cast<QuonAtkNode*>(action)->data;
  if (!d) return nullptr;
  const auto request = windowing::detail::action_request(*d, i);
  if (!request) return nullptr;
  if (request->action == windowing::AccessAction::CustomAction) {
    return d->node.custom_actions[static_cast<size_t>(i) - 1 - d->node.actions.size()].description.c_str();
  }
  return windowing::detail::action_name_of(request->action);
}
static gboolean action_do(AtkAction* action, gint i) {
  windowing::detail::NodeData* d = reinterpret_cast<QuonAtkNode*>(action)->data;
  if (!d || !d->window || !d->window->handlers.action) return FALSE;
  auto request = windowing::detail::action_request(*d, i);
  if (!request) return FALSE;
  d->window->handlers.action(std::move(*request));
  return TRUE;
}

static void quon_atk_node_action_init(AtkActionIface* iface) {
  iface->get_n_actions = action_n;
  iface->get_name = action_name;
  iface->get_description = action_name;
  iface->do_action = action_do;
}

// Component: each node's box as its last update placed it. The window's
// node spans the client area; screen coordinates add the window's origin,
// parent coordinates subtract the parent's corner.
namespace windowing::detail {
namespace {

// The node's box in window coordinates, or none (the application root, a
// node not laid out).
std::optional<AccessRect> window_box(AtkObject* obj) {
  NodeData* d = data_of(obj);
  if (!d || !d->window) return std::nullopt;
  if (obj == d->window->window) {
    AccessRect whole;
    if (d->node.bounds) {
      whole.width = d->node.bounds->width;
      whole.height = d->node.bounds->height;
    }
    return whole;
  }
  return d->node.bounds;
}

// (x, y) of the frame `coords` measures from, in window coordinates.
std::optional<std::pair<double, double>> frame_corner(AtkObject* obj, AtkCoordType coords) {
  NodeData* d = data_of(obj);
  if (!d || !d->window) return std::nullopt;
  if (coords == ATK_XY_SCREEN) {
    const ScreenOrigin* origin = d->window->origin.get();
    if (!origin) return std::pair{0.0, 0.0};
    return std::pair{-double(origin->x.load(std::memory_order_relaxed)),
                     -double(origin->y.load(std::memory_order_relaxed))};
  }
  if (coords == ATK_XY_PARENT) {
    AtkObject* parent = atk_object_get_parent(obj);
    if (obj == d->window->window || !parent) return frame_corner(obj, ATK_XY_SCREEN);
    const std::optional<AccessRect> box = window_box(parent);
    return box ? std::pair{box->x, box->y} : std::pair{0.0, 0.0};
  }
  return std::pair{0.0, 0.0};
}

}  // namespace
}  // namespace windowing::detail

static void component_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                              AtkCoordType coords) {
  AtkObject* obj = ATK_OBJECT(component);
  const auto box = windowing::detail::window_box(obj);
  const auto corner = windowing::detail::frame_corner(obj, coords);
  gint out[4] = {-1, -1, -1, -1};
  if (box && corner) {
    // Edges round on their own, so that boxes that touch still touch.
    const double left = std::lround(box->x - corner->first);
    const double top = std::lround(box->y - corner->second);
    out[0] = static_cast<gint>(left);
    out[1] = static_cast<gint>(top);
    out[2] = static_cast<gint>(std::lround(box->x + box->width - corner->first) - left);
    out[3] = static_cast<gint>(std::lround(box->y + box->height - corner->second) - top);
  }
  if (x) *x = out[0];
  if (y) *y = out[1];
  if (width) *width = out[2];
  if (height) *height = out[3];
}

// The child drawn at the point: the last child whose box holds it (later
// children paint over earlier ones).
static AtkObject* component_at_point(AtkComponent* component, gint x, gint y, AtkCoordType coords) {
  AtkObject* obj = ATK_OBJECT(component);
  windowing::detail::NodeData* d = windowing::detail::data_of(obj);
  const auto corner = windowing::detail::frame_corner(obj, coords == ATK_XY_PARENT ? ATK_XY_WINDOW : coords);
  if (!d || !corner) return nullptr;
  const double px = x + corner->first;
  const double py = y + corner->second;
  for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) {
    const auto box = windowing::detail::window_box(*it);
    if (box && px >= box->x && px < box->x + box->width && py >= box->y && py < box->y + box->height) {
      return ATK_OBJECT(g_object_ref(*it));
    }
  }
  return nullptr;
}

static AtkLayer component_layer(AtkComponent* component) {
  windowing::detail::NodeData* d = windowing::detail::data_of(ATK_OBJECT(component));
  return d && d->window && ATK_OBJECT(component) == d->window->window ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

static void quon_atk_node_component_init(AtkComponentIface* iface) {
  iface->get_extents = component_extents;
  iface->ref_accessible_at_point = component_at_point;
  iface->get_layer = component_layer;
}

// Value: the node's numeric value, range and step (0 when absent).
static const windowing::AccessNode* node_of(gpointer obj) {
  windowing::detail::NodeData* d = reinterpret_cast<QuonAtkNode*>(obj)->data;
  return d ? &d->node : nullptr;
}
static void value_and_text(AtkValue* obj, gdouble* value, gchar** text) {
  const windowing::AccessNode* n = node_of(obj);
  if (value) *value = n && n->numeric_value ? *n->numeric_value : 0.0;
  if (text) *text = nullptr;
}
static AtkRange* value_range(AtkValue* obj) {
  const windowing::AccessNode* n = node_of(obj);
  if (!n || !n->min_numeric_value || !n->max_numeric_value) return nullptr;
  return atk_range_new(*n->min_numeric_value, *n->max_numeric_value, nullptr);
}
static gdouble value_increment(AtkValue* obj) {
  const windowing::AccessNode* n = node_of(obj);
  return n && n->numeric_value_step ? *n->numeric_value_step : 0.0;
}
static void quon_atk_value_init(AtkValueIface* iface) {
  iface->get_value_and_text = value_and_text;
  iface->get_range = value_range;
  iface->get_increment = value_increment;
}

// Text: the node's value text, offsets in characters.
static std::string node_text(gpointer obj) {
  const windowing::AccessNode* n = node_of(obj);
  return n && n->value ? *n->value : std::string();
}
static gchar* text_get(AtkText* obj, gint start, gint end) {
  const std::string t = node_text(obj);
  const glong count = g_utf8_strlen(t.c_str(), static_cast<gssize>(t.size()));
  if (start < 0) start = 0;
  if (end < 0 || end > count) end = static_cast<gint>(count);
  if (start > end) start = end;
  return g_utf8_substring(t.c_str(), start, end);
}
static gint text_count(AtkText* obj) {
  const std::string t = node_text(obj);
  return static_cast<gint>(g_utf8_strlen(t.c_str(), static_cast<gssize>(t.size())));
}
static gint text_caret(AtkText*) { return -1; }
static void quon_atk_text_init(AtkTextIface* iface) {
  iface->get_text = text_get;
  iface->get_character_count = text_count;
  iface->get_caret_offset = text_caret;
}

namespace windowing::detail {
namespace {

AtkRole atk_role(AccessRole r) {
  switch (r) {
    case AccessRole::Unknown: return ATK_ROLE_UNKNOWN;
    case AccessRole::Window: return ATK_ROLE_FRAME;
    case AccessRole::Group: return ATK_ROLE_PANEL;
    case AccessRole::Button: return ATK_ROLE_PUSH_BUTTON;
    case AccessRole::CheckBox: return ATK_ROLE_CHECK_BOX;
    case AccessRole::RadioButton: return ATK_ROLE_RADIO_BUTTON;
    case AccessRole::Switch: return ATK_ROLE_TOGGLE_BUTTON;
    case AccessRole::Slider: return ATK_ROLE_SLIDER;
    case AccessRole::SpinButton: return ATK_ROLE_SPIN_BUTTON;
    case AccessRole::TextInput: return ATK_ROLE_ENTRY;
    case AccessRole::Label: return ATK_ROLE_LABEL;
    case AccessRole::Image: return ATK_ROLE_IMAGE;
    case AccessRole::Link: return ATK_ROLE_LINK;
    case AccessRole::List: return ATK_ROLE_LIST;
    case AccessRole::ListItem: return ATK_ROLE_LIST_ITEM;
    case AccessRole::Menu: return ATK_ROLE_MENU;
    case AccessRole::MenuItem: return ATK_ROLE_MENU_ITEM;
    case AccessRole::Tab: return ATK_ROLE_PAGE_TAB;
    case AccessRole::TabList: return ATK_ROLE_PAGE_TAB_LIST;
    case AccessRole::TabPanel: return ATK_ROLE_PANEL;
    case AccessRole::Dialog: return ATK_ROLE_DIALOG;
    case AccessRole::Alert: return ATK_ROLE_ALERT;
    case AccessRole::ProgressIndicator: return ATK_ROLE_PROGRESS_BAR;
    case AccessRole::ScrollBar: return ATK_ROLE_SCROLL_BAR;
    case AccessRole::Toolbar: return ATK_ROLE_TOOL_BAR;
    case AccessRole::Tooltip: return ATK_ROLE_TOOL_TIP;
    case AccessRole::Grid: return ATK_ROLE_TABLE;
    case AccessRole::Cell: return ATK_ROLE_TABLE_CELL;
    case AccessRole::PasswordInput: return ATK_ROLE_PASSWORD_TEXT;
    case AccessRole::MultilineTextInput: return ATK_ROLE_TEXT;
  }
  return ATK_ROLE_UNKNOWN;
}

GType node_type(std::optional<AccessRole> role) {
  if (!role) return quon_atk_node_get_type();
  switch (*role) {
    case AccessRole::Slider:
    case AccessRole::SpinButton:
    case AccessRole::ProgressIndicator: return quon_atk_value_node_get_type();
    case AccessRole::TextInput:
    case AccessRole::PasswordInput:
    case AccessRole::MultilineTextInput: return quon_atk_text_node_get_type();
    default: return quon_atk_node_get_type();
  }
}

AtkObject* new_node(WindowModel* window, uint64_t id, AtkRole role, std::optional<AccessRole> kind = std::nullopt) {
  auto* obj = ATK_OBJECT(g_object_new(node_type(kind), nullptr));
  auto* d = new NodeData;
  d->window = window;
  d->id = id;
  reinterpret_cast<QuonAtkNode*>(obj)->data = d;
  atk_object_set_role(obj, role);
  return obj;
}

// Cuts an object loose (its owner is gone) and drops our reference.
void release_node(AtkObject* obj) {
  NodeData* d = data_of(obj);
  if (d) {
    for (AtkObject* c : d->children) g_object_unref(c);
    delete d;
    reinterpret_cast<QuonAtkNode*>(obj)->data = nullptr;
  }
  atk_object_notify_state_change(obj, ATK_STATE_DEFUNCT, TRUE);
  g_object_unref(obj);
}

void set_children(AtkObject* obj, std::vector<AtkObject*> children) {
  NodeData* d = data_of(obj);
  std::vector<AtkObject*> old = std::move(d->children);
  for (AtkObject* c : children) {
    g_object_ref(c);
    atk_object_set_parent(c, obj);
  }
  d->children = children;
  for (size_t i = 0; i < old.size(); ++i) {
    if (std::find(children.begin(), children.end(), old[i]) == children.end()) {
      g_signal_emit_by_name(obj, "children-changed::remove", static_cast<guint>(i), old[i]);
    }
  }
  for (size_t i = 0; i < children.size(); ++i) {
    if (std::find(old.begin(), old.end(), children[i]) == old.end()) {
      g_signal_emit_by_name(obj, "children-changed::add", static_cast<guint>(i), children[i]);
    }
  }
  for (AtkObject* c : old) g_object_unref(c);
}

// A node first seen in an update is made of the type its role asks for;
// one first named as a child is a plain node.
AtkObject* node_for(WindowModel& w, uint64_t id, std::optional<AccessRole> kind = std::nullopt) {
  if (w.window_id && *w.window_id == id) return w.window;
  auto it = w.nodes.find(id);
  if (it != w.nodes.end()) return it->second;
  AtkObject* obj = new_node(&w, id, ATK_ROLE_UNKNOWN, kind);
  w.nodes[id] = obj;
  return obj;
}

void apply_update(WindowModel& w, const AccessTreeUpdate& update) {
  if (update.tree) w.window_id = update.tree->root;
  for (const auto& [id, node] : update.nodes) {
    AtkObject* obj = node_for(w, id, node.role);
    NodeData* d = data_of(obj);
    d->node = node;
    atk_object_set_role(obj, atk_role(node.role));
    atk_object_set_name(obj, node.label ? node.label->c_str() : "");
    atk_object_set_description(obj, node.description ? node.description->c_str() : "");
  }
  for (const auto& [id, node] : update.nodes) {
    std::vector<AtkObject*> children;
    children.reserve(node.children.size());
    for (uint64_t c : node.children) children.push_back(node_for(w, c));
    set_children(node_for(w, id), std::move(children));
  }
  AtkObject* focus = node_for(w, update.focus);
  if (focus != w.focus) {
    if (w.focus && data_of(w.focus)) {
      data_of(w.focus)->focused = false;
      atk_object_notify_state_change(w.focus, ATK_STATE_FOCUSED, FALSE);
    }
    data_of(focus)->focused = true;
    atk_object_notify_state_change(focus, ATK_STATE_FOCUSED, TRUE);
    w.focus = focus;
  }
  // Nodes no longer reachable from the window are gone.
  std::set<AtkObject*> reachable;
  std::vector<AtkObject*> stack{w.window};
  while (!stack.empty()) {
    AtkObject* o = stack.back();
    stack.pop_back();
    if (!reachable.insert(o).second) continue;
    for (AtkObject* c : data_of(o)->children) stack.push_back(c);
  }
  for (auto it = w.nodes.begin(); it != w.nodes.end();) {
    if (reachable.count(it->second)) {
      ++it;
      continue;
    }
    if (w.focus == it->second) w.focus = nullptr;
    release_node(it->second);
    it = w.nodes.erase(it);
  }
}

void ensure_active(WindowModel& w) {
  if (w.active->load()) return;
  if (!w.handlers.activation) return;
  AccessTreeUpdate initial = w.handlers.activation();
  // The window object stands for the tree's root from now on.
  if (initial.tree) w.window_id = initial.tree->root;
  w.active->store(true);
  apply_update(w, initial);
}

// ------------------------------------------------------------------ service

class AtkService {
 public:
  static std::shared_ptr<AtkService> get() {
    std::lock_guard lock(instance_mutex_);
    if (!instance_ && !failed_) {
      auto s = std::shared_ptr<AtkService>(new AtkService());
      if (s->start()) instance_ = s;
      else failed_ = true;
    }
    return instance_;
  }
  static void stop() {
    std::shared_ptr<AtkService> s;
    {
      std::lock_guard lock(instance_mutex_);
      s = std::move(instance_);
      failed_ = false;
    }
    if (s) s->shutdown();
  }

  // Runs `f` on the a11y thread (never when stopped).
  void post(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    auto* task = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // a11y thread only.
  void add_window(const std::shared_ptr<WindowModel>& w) {
    windows_[w->serial] = w;
    std::vector<AtkObject*> children = data_of(root_)->children;
    children.push_back(w->window);
    set_children(root_, std::move(children));
  }
  void remove_window(uint64_t serial) {
    auto it = windows_.find(serial);
    if (it == windows_.end()) return;
    std::shared_ptr<WindowModel> w = it->second;
    windows_.erase(it);
    std::vector<AtkObject*> children = data_of(root_)->children;
    children.erase(std::remove(children.begin(), children.end(), w->window), children.end());
    set_children(root_, std::move(children));
    for (auto& [id, obj] : w->nodes) release_node(obj);
    w->nodes.clear();
    release_node(w->window);
    w->window = nullptr;
  }
  WindowModel* window(uint64_t serial) {
    auto it = windows_.find(serial);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  uint64_t next_serial() { return serial_.fetch_add(1) + 1; }

 private:
  AtkService() = default;

  bool start() {
    std::unique_lock lock(mutex_);
    auto spawned = base::NamedThread::spawn("a11y", [this] { run(); });
    if (!spawned) {
      log().warn("accessibility thread did not start, screen readers see nothing: {}", spawned.error());
      return false;
    }
    thread_ = std::move(spawned).value();
    started_.wait(lock, [&] { return ready_.has_value(); });
    if (!*ready_) {
      lock.unlock();
      thread_.join();
      return false;
    }
    return true;
  }

  void run() {
    GMainContext* ctx = g_main_context_default();
    g_main_context_push_thread_default(ctx);
    // Our objects answer the bridge's questions about the application.
    auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = [] { return root_for_atk_; };
    util->get_toolkit_name = [] { return "quon-ecs"; };
    util->get_toolkit_version = [] { return "1.0"; };
    root_ = new_node(nullptr, 0, ATK_ROLE_APPLICATION);
    const gchar* program = g_get_prgname();
    atk_object_set_name(root_, program ? program : "quon");
    root_for_atk_ = root_;
    loop_ = g_main_loop_new(ctx, FALSE);
    const bool ok = atk_bridge_adaptor_init(nullptr, nullptr) == 0;
    if (!ok) log().info("no accessibility bus, screen readers see nothing");
    {
      std::lock_guard lock(mutex_);
      ready_ = ok;
    }
    started_.notify_all();
    if (ok) {
      g_main_loop_run(loop_);
      for (auto& [serial, w] : std::map(windows_)) remove_window(serial);
      atk_bridge_adaptor_cleanup();
    }
    root_for_atk_ = nullptr;
    release_node(root_);
    g_main_loop_unref(loop_);
    g_type_class_unref(util);
    g_main_context_pop_thread_default(ctx);
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    // Quit from inside the loop: the thread reports itself ready just
    // before it enters g_main_loop_run, and a quit made in between would be
    // lost (the run marks the loop running again) and the join would hang.
    if (loop_) {
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(quit, g_main_context_default());
      g_source_unref(quit);
    }
    thread_.join();
  }

 public:
  ~AtkService() { shutdown(); }

 private:

  static inline std::mutex instance_mutex_;
  static inline std::shared_ptr<AtkService> instance_;
  static inline bool failed_ = false;
  static inline AtkObject* root_for_atk_ = nullptr;

  std::mutex mutex_;
  std::condition_variable started_;
  std::optional<bool> ready_;
  bool stopped_ = false;
  base::NamedThread thread_;
  GMainLoop* loop_ = nullptr;
  AtkObject* root_ = nullptr;
  std::map<uint64_t, std::shared_ptr<WindowModel>> windows_;
  std::atomic<uint64_t> serial_{0};
};

class AtkAdapter final : public AccessibilityAdapter {
 public:
  AtkAdapter(std::shared_ptr<AtkService> service, const std::string& name, AccessibilityHandlers handlers,
             std::shared_ptr<const ScreenOrigin> origin)
      : service_(std::move(service)), active_(std::make_shared<std::atomic<bool>>(false)) {
    serial_ = service_->next_serial();
    auto model = std::make_shared<WindowModel>();
    model->serial = serial_;
    model->handlers = std::move(handlers);
    model->active = active_;
    model->origin = std::move(origin);
    service_->post([s = service_.get(), model, name] {
      model->window = new_node(model.get(), 0, ATK_ROLE_FRAME);
      atk_object_set_name(model->window, name.c_str());
      s->add_window(model);
    });
  }
  ~AtkAdapter() override {
    service_->post([s = service_.get(), serial = serial_] { s->remove_window(serial); });
  }

  // The tree is built here, on the main thread; the a11y thread applies it.
  void update_if_active(const std::function<AccessTreeUpdate()>& build) override {
    if (!active_->load()) return;
    auto update = std::make_shared<AccessTreeUpdate>(build());
    service_->post([s = service_.get(), serial = serial_, update] {
      if (WindowModel* w = s->window(serial)) apply_update(*w, *update);
    });
  }
  bool is_active() const override { return active_->load(); }

 private:
  std::shared_ptr<AtkService> service_;
  std::shared_ptr<std::atomic<bool>> active_;
  uint64_t serial_ = 0;
};

}  // namespace

std::shared_ptr<AccessibilityAdapter> make_atk_adapter(const std::string& name, AccessibilityHandlers handlers,
                                                       std::shared_ptr<const ScreenOrigin> origin) {
  // Without a session bus D-Bus would try to launch one through the X
  // server; assistive technologies live on the session's bus anyway.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return std::make_shared<NoServiceAccessibilityAdapter>();
  auto service = AtkService::get();
  if (!service) return std::make_shared<NoServiceAccessibilityAdapter>();
  return std::make_shared<AtkAdapter>(std::move(service), name, std::move(handlers), std::move(origin));
}

void stop_atk_service() { AtkService::stop(); }

}  // namespace windowing::detail
