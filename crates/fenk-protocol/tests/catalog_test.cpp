// Table-driven checks over every fixed-layout record type in the catalogue:
// head, tag and exact size of its default image, and the reader's length,
// version and tag rules and each of its byte checks.
#include "fenk_protocol/catalog.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace fenk_protocol {
namespace {

using entity::primitives::Byte;
using entity::primitives::layout::Kind;
using entity::primitives::view::Check;

// Copies the default image into a vector that each test can damage freely. The record is held in v
// so that its bytes outlive both iterator calls.
std::vector<Byte> image_of(const RecordInfo& r) {
  auto v = r.make_default();
  return {v.bytes().begin(), v.bytes().end()};
}

TEST(Catalog, EveryTagIsDistinctAndEveryTypeNamed) {
  std::set<std::uint32_t> tags;
  for (const auto& r : all_records()) {
    // insert reports false in second when the tag is already in the set, which catches two types
    // sharing one tag.
    EXPECT_TRUE(tags.insert(r.tag).second) << r.name << " repeats tag " << std::hex << r.tag;
    EXPECT_FALSE(r.name.empty());
    // Compares addresses, so the lookup must return the catalogue's own entry and not merely an
    // equal one.
    EXPECT_EQ(find_record(r.tag), &r);
  }
  // An empty or badly cut catalogue would let the loops in these tests pass without checking much;
  // this lower bound makes it fail.
  EXPECT_GT(all_records().size(), 250u);
}

TEST(Catalog, DefaultImageHasItsHeadTagAndExactSize) {
  for (const auto& r : all_records()) {
    const auto image = image_of(r);
    // ASSERT ends the test here, since the lines below index into the image and a wrong size could
    // take them out of bounds.
    ASSERT_EQ(image.size(), r.size) << r.name;
    // The shift binds tighter than the or, so this is the little-endian version: bytes 1 and 0
    // give 1.
    EXPECT_EQ(image[0] | image[1] << 8, 1) << r.name;
    std::uint32_t tag;
    // memcpy is used because the tag starts at byte 2, which need not be aligned for a 4-byte
    // load.
    std::memcpy(&tag, image.data() + 2, 4);
    EXPECT_EQ(tag, r.tag) << r.name;
    if (r.kind == Kind::Request) {
      // Request head: id 0 here, reply status 0, error code 0.
      for (std::size_t i = 6; i < 17 && i < image.size(); ++i) EXPECT_EQ(image[i], 0) << r.name << " byte " << i;
    }
  }
}

TEST(Catalog, ReaderAcceptsItsImageAndRefusesBrokenHeads) {
  for (const auto& r : all_records()) {
    const auto& shape = r.reader_spec();
    auto image = image_of(r);
    // The untouched image has to pass first; otherwise the refusals below would prove nothing
    // about the byte that was changed.
    EXPECT_TRUE(r.reads(image)) << r.name << " refuses its own default";

    auto shorter = image;
    // One byte less than the record size must be refused by every reader, exact or not.
    shorter.pop_back();
    EXPECT_FALSE(r.reads(shorter)) << r.name << " accepts size-1";

    auto longer = image;
    // The extra bytes are non-zero filler. A reader with exact_size must refuse them, while the
    // others must accept a longer record.
    longer.resize(image.size() + 7, 0x5a);
    EXPECT_EQ(r.reads(longer), !shape.exact_size) << r.name << " on size+7";

    auto v2 = image;
    v2[0] = 2;
    // Version 2 is accepted only by the one type that names it, and only at
    // its own longer size.
    EXPECT_FALSE(r.reads(v2)) << r.name << " accepts version 2 at version-1 size";
    auto v0 = image;
    // Version 0 is what a zeroed buffer would show, and it must be refused even with the right tag
    // and size.
    v0[0] = 0;
    EXPECT_FALSE(r.reads(v0)) << r.name;

    auto other_tag = image;
    // Flips one bit of the first tag byte, leaving version, size and body valid, so that only the
    // tag rule can refuse it.
    other_tag[2] ^= 0x01;
    EXPECT_FALSE(r.reads(other_tag)) << r.name << " accepts another tag";

    // Five bytes hold the version but only part of the tag, so the reader must stop on length
    // before loading it.
    EXPECT_FALSE(r.reads(std::span<const Byte>(image.data(), 5))) << r.name;
  }
}

TEST(Catalog, ReaderRefusesEachCheckedByteOutOfRange) {
  for (const auto& r : all_records()) {
    for (const Check& c : r.reader_spec().checks) {
      // Each check starts from a fresh default, so a byte broken for an earlier check can't be the
      // cause of this refusal.
      auto image = image_of(r);
      switch (c.op) {
        case Check::Op::MaxU8:
          // Tests both sides of the limit. With a limit of 3, the byte 3 must be accepted and 4
          // refused, which would catch a reader that is off by one.
          image[c.offset] = static_cast<Byte>(c.value);
          EXPECT_TRUE(r.reads(image)) << r.name << " at its limit, byte " << c.offset;
          image[c.offset] = static_cast<Byte>(c.value + 1);
          break;
        case Check::Op::NoBits:
          // value is the mask of forbidden bits. For 0xFC, the complement 0x03 sets every allowed
          // bit and must pass.
          image[c.offset] = static_cast<Byte>(~c.value);
          EXPECT_TRUE(r.reads(image)) << r.name << " with allowed bits, byte " << c.offset;
          // Anding a number with its negation leaves its lowest set bit: for 0xFC that is 0x04. A
          // single forbidden bit must be enough for refusal.
          image[c.offset] = static_cast<Byte>(c.value & -c.value);  // lowest forbidden bit
          break;
        case Check::Op::ZeroU64:
          // Sets only the last of the eight bytes, so a reader that looked at just part of the
          // field would be caught.
          image[c.offset + 7] = 1;
          break;
        case Check::Op::StrFits: {
          // The 8-byte length is stored right after the text area, whose capacity is value. For a
          // capacity of 256 it lies at offset + 256, and 257 is the smallest length that no longer
          // fits.
          const std::uint64_t too_long = c.value + 1;
          std::memcpy(image.data() + c.offset + c.value, &too_long, 8);
          break;
        }
      }
      // Shared by all four cases: each leaves the image with one checked field out of range.
      EXPECT_FALSE(r.reads(image)) << r.name << " check at byte " << c.offset;
    }
  }
}

// Every non-zero default byte of the state and form records.
TEST(Catalog, NonZeroDefaultsAreExactlyTheListedOnes) {
  // Names a record type and its non-zero default bytes as pairs of offset and value.
  struct Default {
    std::string_view type;
    std::vector<std::pair<std::size_t, Byte>> bytes;
  };
  // Offsets count from the start of the image and must rise within each row, because the scan
  // below collects them in that order and the vectors are compared whole. When a default changes
  // in a record, its row here has to change as well.
  const std::vector<Default> expected = {
      {"CallSettingState",
       {{550, 1}, {553, 50}, {690, 4}, {691, 60}, {693, 0x88}, {694, 0x13}, {695, 5}, {696, 1},
        {699, 4}, {700, 60}, {702, 0x10}, {703, 0x27}, {704, 5}, {705, 1}, {708, 100}, {709, 0xfe}, {710, 1}}},
      {"WalletReceiveView", {{54, 1}}},
      {"AccountServersListFormState", {{10, 50}}},
      {"AccountThemeListFormState", {{22, 100}}},
      {"ConversationQueryFormState", {{22, 50}}},
      {"ChannelAttachmentFormState", {{446, 0x84}, {447, 0x03}}},
      {"ServerRoleManifestFormState", {{158, 0x10}, {159, 0x0e}}},
      {"ServerQueryFormState", {{54, 50}}},
      {"ServerRoleCreateFormState", {{222, 0xc1}, {223, 0x44}, {224, 0x32}, {226, 2}}},
      {"ServerRoleUpdateFormState",
       {{230, 0xc1}, {231, 0x44}, {232, 0x32}, {234, 2}, {391, 0xc1}, {392, 0x44}, {393, 0x32}, {395, 2}}},
  };
  for (const auto& r : all_records()) {
    // Requests and other kinds are outside this table's scope.
    if (r.kind != Kind::State && r.kind != Kind::View) continue;
    const auto image = image_of(r);
    std::vector<std::pair<std::size_t, Byte>> nonzero;
    // Starts at 6 to skip the version and tag, which are non-zero by design and tested elsewhere.
    for (std::size_t i = 6; i < image.size(); ++i) {
      if (image[i] != 0) nonzero.emplace_back(i, image[i]);
    }
    // Stays null for a type without a row.
    const Default* want = nullptr;
    for (const auto& d : expected) {
      if (d.type == r.name) want = &d;
    }
    const std::vector<std::pair<std::size_t, Byte>> none;
    // A type without a row is compared with the empty list, so a new non-zero default fails until
    // it is listed.
    EXPECT_EQ(nonzero, want ? want->bytes : none) << r.name;
  }
}

// Tags and image sizes of the state and view records, written out here apart
// from the record rows, so that an edited row shows up as a failure.
TEST(Catalog, StateAndViewRecordsHaveTheirTagsAndSizes) {
  // Each row is a type name with its expected tag and image size. The values are typed in rather
  // than taken from the catalogue, as copying them from there would make the comparison pass by
  // itself.
  const std::pair<std::string_view, std::pair<std::uint32_t, std::size_t>> table[] = {
      {"ConnectionState", {0xc6bb7a8b, 539}}, {"CallSessionState", {0x6a6d9ef5, 2092}},
      {"CallSettingState", {0xbca384ca, 712}}, {"CallDevicesState", {0xc864937a, 10248}},
      {"AudioProcessorsState", {0x33ca83df, 520}}, {"CameraProcessorsState", {0x831ad3e9, 520}},
      {"ScreenSourcesState", {0x1c627916, 4104}}, {"CallMetricsState", {0x6aa51c7b, 1812}},
      {"NavState", {0xd2522eee, 7}}, {"SignupState", {0x597028b9, 226}}, {"LoaderState", {0x35439665, 20}},
      {"UnlockState", {0xa27da443, 9}}, {"SetupPinState", {0x323c0bfd, 9}}, {"QrLoginState", {0x9c66c1ba, 25}},
      {"ConversationView", {0xd5313b4e, 89}}, {"RoleContextView", {0x251c4127, 22}},
      {"DashboardView", {0xabe82e0d, 22}}, {"DashboardPromptView", {0x9b70fe3d, 496}},
      {"DashboardCollapseView", {0xaf864c3a, 520}}, {"ServerSettingsView", {0x860d10f0, 21}},
      {"WalletState", {0xb6886af2, 37}}, {"WalletSendState", {0x9be8bcdb, 33}},
      {"CallView", {0x513f8372, 20}}, {"ConnectView", {0xdb0bce5c, 1330}}, {"SignupView", {0xc7b33ba5, 364}},
      {"SetupPinView", {0x62982dfa, 56}}, {"UnlockView", {0xf4e2478d, 38}}, {"RolePromptView", {0x5eea92f2, 87}},
      {"WalletSendView", {0xdb5c3a17, 144}}, {"WalletReceiveView", {0xe4720d86, 55}},
      {"WalletTopUpView", {0x4561bc5a, 58}}, {"EnergyReactionFormState", {0x226e5209, 114}},
      {"AccountProfileFetchFormState", {0x2de1f4f6, 266}}, {"AccountMediaFormState", {0xd17dd1be, 143}},
      {"AccountPresenceFormState", {0xacea5008, 8}}, {"AccountProfileFormState", {0xfb535575, 334}},
      {"AccountServersListFormState", {0x70a27c63, 14}}, {"AccountStatusFormState", {0xaa5cdab3, 142}},
      {"AccountThemeDeleteFormState", {0xc044fef1, 14}}, {"AccountThemeListFormState", {0xa0cd69b9, 26}},
      {"AccountUsernameFormState", {0xa57dae62, 46}}, {"ConversationCreateFormState", {0x15e8a05b, 200}},
      {"ConversationMessageEditFormState", {0x881a09f6, 542}}, {"ConversationMessageFormState", {0xce4f2349, 534}},
      {"ConversationQueryFormState", {0x0862c205, 26}}, {"ConversationReceiptFormState", {0xc76414e7, 22}},
      {"ChannelAttachmentFormState", {0x354c0835, 450}}, {"ServerCategoryCreateFormState", {0x8f49f7d6, 350}},
      {"ServerCategoryUpdateFormState", {0x24fed8a1, 94}}, {"ServerChannelCreateFormState", {0x58acbb43, 351}},
      {"ServerChannelUpdateFormState", {0xf9f1293c, 358}}, {"ServerCreateFormState", {0x3f46bbd3, 359}},
      {"ServerInviteFormState", {0x3ae693d8, 30}}, {"ServerJoinByInviteFormState", {0x89286632, 14}},
      {"ServerJoinFormState", {0x763b6132, 14}}, {"ServerRoleManifestFormState", {0xb27953ab, 162}},
      {"ServerMediaFormState", {0xe68ea352, 151}}, {"ServerChannelMessageFormState", {0x3dbffaed, 559}},
      {"ServerProfileFormState", {0x7484c9ab, 222}}, {"ServerQueryFormState", {0xc1f691d8, 58}},
      {"MessageReactionFormState", {0xb63a799f, 70}}, {"ServerRoleCreateFormState", {0xa844a711, 302}},
      {"ServerRoleDeleteFormState", {0x567f6b66, 94}}, {"ServerRoleMemberFormState", {0xb25798ed, 102}},
      {"ServerRoleUpdateFormState", {0xfd92855a, 490}}, {"ServerThemeFormState", {0xcc44dcfb, 22}},
  };
  for (const auto& [name, want] : table) {
    const RecordInfo* found = nullptr;
    for (const auto& r : all_records()) {
      // The search goes by name and not by tag, so an edited tag shows up as a mismatch instead of
      // a missing record.
      if (r.name == name) found = &r;
    }
    // A renamed or removed type stops the test here, before the null pointer would be used.
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->tag, want.first) << name;
    EXPECT_EQ(found->size, want.second) << name;
  }
}

}  // namespace
}  // namespace fenk_protocol
