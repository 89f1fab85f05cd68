// The share picker's observers: choosing a cell marks it, enables Share
// and records the pick; dismissing the dialog activates Cancel, and closing
// announces the hidden picker.

#include "screens/picker/view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "ecs/std_plugins/accessibility.hpp"
#include "ecs/std_plugins/widgets.hpp"
#include "picker_world.hpp"
#include "screens/incall/view.hpp"
#include "vorla_framework/widgets/button/native.hpp"
#include "vorla_framework/widgets/selection/selection.hpp"
#include "vorla_framework/world/button/button.hpp"

namespace quon_call_ui::picker {
namespace {

namespace sp = ecs::std_plugins;
namespace vf = vorla_framework;
namespace scr = ::fenk_protocol::entity::state::app::call::screen;
using testing::frame;
using testing::listing;
using testing::on_activated;
using testing::PickerWorld;

// Share takes no press, by pointer, key or assistive technology, until a
// source is chosen, and the tree shows it disabled; the choice enables it.
TEST(Picker, ShareStaysDisabledUntilASourceIsChosen) {
  PickerWorld p;
  p.app.add_observer<&on_activated>();
  const ecs::Entity share = p.state().share_button;
  // The press goes to the visible button, but the count looks for the separate action entity
  // p.share, so it proves that the button passes its activation on. Taking the log empties it, and
  // each call counts only its own press.
  const auto press = [&] {
    p.world().trigger(sp::Activate{{share}});
    p.world().flush();
    p.update();
    const std::vector<std::string> log = p.take_log();
    return std::count(log.begin(), log.end(), "activated " + std::to_string(p.share.bits()));
  };
  // The disabled state is held in three places: the button's own flag, the marker component for
  // interaction and the accessibility node. A missing node counts as not disabled, so the first
  // check also needs the node to exist.
  const auto shown_disabled = [&] {
    const auto* node = p.world().get<sp::AccessibilityNode>(share);
    return std::tuple{p.world().get<vf::world::button::WorldButton>(share)->disabled,
                      p.world().get<sp::InteractionDisabled>(share) != nullptr, node != nullptr && node->disabled};
  };
  EXPECT_EQ(shown_disabled(), std::tuple(true, true, true)) << "nothing chosen";
  EXPECT_EQ(press(), 0);
  p.update();
  EXPECT_EQ(shown_disabled(), std::tuple(true, true, true)) << "later updates keep it so";

  p.activate(p.cell(1));
  p.update();
  EXPECT_EQ(shown_disabled(), std::tuple(false, false, false));
  EXPECT_EQ(press(), 1);
}

TEST(Picker, ChoosingACellMarksItEnablesShareAndRecordsThePick) {
  PickerWorld p;
  // The expected borders are built from the live theme rather than fixed colours, so a change of
  // palette does not break the test.
  const auto& theme = p.world().resource<vf::widgets::theme::Theme>();
  const ecs::Entity left = p.cell(1), other = p.cell(2);
  ASSERT_NE(left, ecs::Entity::PLACEHOLDER);
  EXPECT_EQ(p.frame_border(left), frame(theme, false));

  p.activate(left);
  // The choice is stored as id and kind, not as a cell entity, and can therefore outlive the cell.
  EXPECT_EQ(p.state().selected, (std::pair<std::uint64_t, std::uint8_t>{1, 0}));
  EXPECT_EQ(p.frame_border(left), frame(theme, true));
  EXPECT_EQ(p.frame_border(other), frame(theme, false));
  EXPECT_TRUE(p.world().get<vf::widgets::button::NativeButtonEnabled>(p.state().share_button)->value);
  // The pick is recorded on the action entity, where whoever handles its activation can read it.
  // ASSERT stops here on null, before the next line dereferences the pointer.
  ASSERT_NE(p.world().get<active::PendingShareSource>(p.share), nullptr);
  EXPECT_EQ(p.world().get<active::PendingShareSource>(p.share)->source.id, 1u);

  p.activate(other);
  EXPECT_EQ(p.frame_border(left), frame(theme, false)) << "the first choice returns to the outline";
  EXPECT_EQ(p.frame_border(other), frame(theme, true));
  EXPECT_EQ(p.world().get<active::PendingShareSource>(p.share)->source.id, 2u);

  // A refreshed list rebuilds the cells; the choice is drawn again.
  p.world().insert(p.shell, listing({scr::ScreenSourceRecord::new_(1, 0, 1920, 1080, 0, "Left"),
                                     scr::ScreenSourceRecord::new_(2, 0, 1280, 1024, 0, "Right"),
                                     scr::ScreenSourceRecord::new_(7, 1, 800, 600, 0, "Editor")}));
  p.update();
  p.update();
  // The cell entity must differ from the old one; otherwise the border below would merely be left
  // over from the first activation.
  ASSERT_NE(p.cell(2), other);
  EXPECT_EQ(p.frame_border(p.cell(2)), frame(theme, true));
  EXPECT_EQ(p.frame_border(p.cell(1)), frame(theme, false));

  // The window tab's cell, once shown, can be chosen after a screen.
  p.world().get_mut<vf::widgets::selection::SelectedIndex>(p.selection())->index = 1;
  // Changing the index only asks for the other tab. Its cells are looked up after two updates.
  p.update();
  p.update();
  const ecs::Entity window = p.cell(7);
  ASSERT_NE(window, ecs::Entity::PLACEHOLDER);
  p.activate(window);
  // Kind 1 is stored with id 7, replacing the screen choice as a whole.
  EXPECT_EQ(p.state().selected, (std::pair<std::uint64_t, std::uint8_t>{7, 1}));
  EXPECT_EQ(p.world().get<active::PendingShareSource>(p.share)->source.kind, 1u);
  EXPECT_EQ(p.frame_border(window), frame(theme, true));
}

TEST(Picker, DismissalActivatesCancelAndClosingAnnouncesTheHiddenPicker) {
  PickerWorld p;
  p.app.add_observer<&on_activated>();
  // Drops what mounting has logged, so the comparisons below can demand the exact list.
  p.take_log();
  // The event is aimed at the dialog, while the expected activation is on p.cancel: the picker has
  // to find the cancel action from the dialog.
  p.world().trigger(vf::world::dialog::DialogPanelDismissed{{p.state().dialog}});
  p.world().flush();
  EXPECT_EQ(p.take_log(), std::vector<std::string>{"activated " + std::to_string(p.cancel.bits())});

  // Despawning the root is the whole closing step; the announcement and the removal of the action
  // entities must follow from it without an update.
  p.world().despawn(p.root);
  p.world().flush();
  EXPECT_EQ(p.take_log(), std::vector<std::string>{"picker off"});
  EXPECT_FALSE(p.world().contains(p.share)) << "the action entities go with the root";
  EXPECT_FALSE(p.world().contains(p.cancel));
}

}  // namespace
}  // namespace quon_call_ui::picker
