/*
 * Runs short messages through compose_document and compares the resulting documents as text. dump
 * gives one line per child node and checks the flat shape on the way: a paragraph at index 0 whose
 * children are nodes 1, 2, 3 and so on. One case table runs with and without a profile lookup, the
 * other with a lookup alone. LookupLog answers from kProfiles and records the ids asked for, so
 * tests can check what reaches the lookup and in what order. The last tests nest and repeat
 * compositions and take a document through the arena encoder and back.
 */
#include "remote/richtext/compose.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/arena_reader.hpp"

namespace remote::richtext {
namespace {

namespace arena = wire::arena;

// The case tables copy these strings during start-up, so they must stay above the tables: globals
// of one source file are initialised from top to bottom. A shortcode's node has an id and such a
// character as label; an emoji typed directly has a label alone.
const std::string kGrin = "\xf0\x9f\x98\x84";              // U+1F604, "grinning face with smiling eyes"
const std::string kRedHeart = "\xe2\x9d\xa4\xef\xb8\x8f";  // U+2764 U+FE0F
const std::string kGrinning = "\xf0\x9f\x98\x80";          // U+1F600

// High half of each byte first, so {0x42, 0x01} becomes 0x4201. Empty bytes give a bare 0x, which
// keeps an empty field distinct from an absent one.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "0x";
  for (const auto b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xf]);
  }
  return out;
}

// One line per node after the paragraph, fields in order:
//   kind{name="text",name=number,name=0xbytes}
// The paragraph itself is checked to have no fields and the children 1..n-1.
std::string dump(const arena::Document& doc) {
  EXPECT_EQ(doc.root, 0u);
  if (doc.nodes.empty()) return "<no nodes>";
  const arena::Node& root = doc.nodes[0];
  EXPECT_EQ(root.name, "paragraph");
  EXPECT_TRUE(root.fields.empty());
  std::string out;
  for (std::size_t i = 1; i < doc.nodes.size(); ++i) {
    const arena::Node& node = doc.nodes[i];
    // A missing child entry counts as 0, which cannot equal i because i starts at 1, so it fails
    // without reading past the vector. Surplus children are caught by the size check after the
    // loop.
    EXPECT_EQ(i - 1 < root.children.size() ? root.children[i - 1] : 0u, i);
    EXPECT_TRUE(node.children.empty()) << node.name;
    if (!out.empty()) out += "\n";
    out += node.name + "{";
    for (std::size_t f = 0; f < node.fields.size(); ++f) {
      const arena::Field& field = node.fields[f];
      if (f > 0) out += ",";
      out += field.name + "=";
      // Text goes in raw, with its quotes and line breaks unescaped, which is why expected dumps
      // show JSON metadata directly inside quotes.
      if (const auto* t = std::get_if<arena::Text>(&field.value)) {
        out += "\"" + t->value + "\"";
      } else if (const auto* n = std::get_if<arena::Number>(&field.value)) {
        // The cast prints style 18.0 as 18, not 18.000000. It also cuts off a fraction, so a dump
        // cannot tell 18.5 from 18.
        out += std::to_string(static_cast<long long>(n->value));
      } else if (const auto* b = std::get_if<arena::Bytes>(&field.value)) {
        out += hex(b->value);
      } else {
        // Reached by Bool, U32List and Text2. No expected dump contains this text, so a field
        // stored as one of them fails the comparison.
        out += "<other type>";
      }
    }
    out += "}";
  }
  EXPECT_EQ(root.children.size() + 1, doc.nodes.size());
  return out;
}

// The stored profiles: 42 is Ann with a record; 7 has a record but no
// display name; 8 is Bob with empty record bytes.
const std::map<std::string, Profile, std::less<>> kProfiles = {
    {"42", {"Ann", {0x42, 0x01}}},
    {"7", {"", {0x07}}},
    {"8", {"Bob", {}}},
};

// The function from lookup() keeps a pointer to this log, so the log must outlive it. An id is
// recorded before the search, so ids without a profile are listed too.
struct LookupLog {
  std::vector<std::string> asked;
  ProfileLookup lookup() {
    return [this](std::string_view id) -> std::optional<Profile> {
      asked.emplace_back(id);
      const auto it = kProfiles.find(id);
      if (it == kProfiles.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::string compose_with_lookup(std::string_view text) {
  LookupLog log;
  return dump(compose_document(text, log.lookup()));
}

// In the dumps, style is a sum: strong 1, emphasis 2, inline code 4, strikethrough 8, and 16 times
// the level for a heading. So ***c*** gives 1 + 2 = 3 and code in a second-level heading 32 + 4 =
// 36. A span without style has no style field, not a zero.
struct Case {
  const char* name;
  std::string text;
  std::string expected;  // the dump
};

// The same cases hold in both forms: nothing here looks a profile up.
const std::vector<Case> kCommonCases = {
    {"empty text", "", ""},
    {"strong word then plain text", "**word** rest", "span{content=\"word\",style=1}\nspan{content=\" rest\"}"},
    {"emphasis and strikethrough markers are in no span", "_a_ ~~b~~ ***c*** ~d~",
     "span{content=\"a\",style=2}\nspan{content=\" \"}\nspan{content=\"b\",style=8}\nspan{content=\" \"}\n"
     "span{content=\"c\",style=3}\nspan{content=\" ~d~\"}"},
    {"bold around a mention keeps its style after it", "**x <@99|Zed> y**",
     "span{content=\"x \",style=1}\nmention{id=\"99\",label=\"Zed\"}\nspan{content=\" y\",style=1}"},
    {"underlined heading of one emphasis drops its underline", "*b*\n===", "span{content=\"b\",style=18}"},
    {"unresolved token inside bold keeps the bold", "**:nope:**", "span{content=\":nope:\",style=1}"},
    {"first-level heading", "# Title", "span{content=\"Title\",style=16}"},
    {"sixth-level heading", "###### t", "span{content=\"t\",style=96}"},
    {"code in a heading", "## a `b`", "span{content=\"a \",style=32}\nspan{content=\"b\",style=36}"},
    {"inline code keeps shortcode and emoji", "`:smile: " + kGrinning + "`",
     "span{content=\":smile: " + kGrinning + "\",style=4}"},
    {"shortcode alias", ":smile:", "emoji{id=\"smile\",label=\"" + kGrin + "\"}"},
    {"shortcode with underscores", ":red_heart:", "emoji{id=\"red_heart\",label=\"" + kRedHeart + "\"}"},
    {"braced shortcode", ":{tada}:", "emoji{id=\"tada\",label=\"\xf0\x9f\x8e\x89\"}"},
    {"unknown shortcode stays as typed", "a :no_such_thing: b", "span{content=\"a \"}\n"
                                                                 "span{content=\":no_such_thing:\"}\n"
                                                                 "span{content=\" b\"}"},
    {"shortcodes are case-sensitive", ":Smile:", "span{content=\":Smile:\"}"},
    {"unknown shortcode keeps the style at its start", "# x :nope:",
     "span{content=\"x \",style=16}\nspan{content=\":nope:\",style=16}"},
    {"mention with label and no profile", "<@99|Zed>", "mention{id=\"99\",label=\"Zed\"}"},
    {"channel without label stays text", "<#5>", "span{content=\"<#5>\"}"},
    {"channel with label", "<#5|general>", "channel{id=\"5\",label=\"general\"}"},
    {"mention id of 65 characters is no token", "<@" + std::string(65, 'a') + "|x>",
     "span{content=\"<@" + std::string(65, 'a') + "|x>\"}"},
    {"mention id of 64 characters is a token", "<@" + std::string(64, 'a') + "|x>",
     "mention{id=\"" + std::string(64, 'a') + "\",label=\"x\"}"},
    {"label of 129 characters is no token", "<@99|" + std::string(129, 'y') + ">",
     "span{content=\"<@99|" + std::string(129, 'y') + ">\"}"},
    {"image without title", "![a cat](https://x.test/c.png)",
     "image_block{metadata=\"{\"alt\":\"a cat\",\"title\":\"\",\"url\":\"https://x.test/c.png\"}\"}"},
    {"image metadata is escaped JSON", "![say \"hi\"](https://x.test/q.png \"T\\\\\")",
     "image_block{metadata=\"{\"alt\":\"say \\\"hi\\\"\",\"title\":\"T\\\\\",\"url\":\"https://x.test/q.png\"}\"}"},
    {"link keeps its text as written", "see [a *b* c](https://x.test/d) now",
     "span{content=\"see \"}\nlink{content=\"a *b* c\",href=\"https://x.test/d\"}\nspan{content=\" now\"}"},
    {"ansi block keeps its text untrimmed", "```ansi\n  \x1b[31mred\x1b[0m  \n```",
     "ansi_art_block{content=\"  \x1b[31mred\x1b[0m  \n\"}"},
    {"ascii block", "``` quon:ascii \n/\\_/\\\n```", "ascii_art_block{content=\"/\\_/\\\n\"}"},
    {"fenced file block trims its metadata", "```quon:file\n  {\"name\":\"a.txt\"}  \n```",
     "file_block{metadata=\"{\"name\":\"a.txt\"}\"}"},
    {"other info string is text", "```python\nx\n```", "span{content=\"```python\nx\n```\"}"},
    {"single emoji character", kGrinning, "emoji{label=\"" + kGrinning + "\"}"},
    {"emoji cut out of styled text", "# a" + kGrinning + "b",
     "span{content=\"a\",style=16}\nemoji{label=\"" + kGrinning + "\"}\nspan{content=\"b\",style=16}"},
    {"emoji at the end of a styled span and at both ends of the next", "**a" + kGrinning + "**" + kGrinning + "b " + kGrinning,
     "span{content=\"a\",style=1}\nemoji{label=\"" + kGrinning + "\"}\nemoji{label=\"" + kGrinning +
         "\"}\nspan{content=\"b \"}\nemoji{label=\"" + kGrinning + "\"}"},
    {"emoji on both sides of inline code that holds one", kGrinning + "`" + kGrinning + "`" + kGrinning,
     "emoji{label=\"" + kGrinning + "\"}\nspan{content=\"" + kGrinning + "\",style=4}\nemoji{label=\"" +
         kGrinning + "\"}"},
    {"emoji sequence is kept whole", "\xf0\x9f\xa7\x91\xf0\x9f\x8f\xbd hi",
     "emoji{label=\"\xf0\x9f\xa7\x91\xf0\x9f\x8f\xbd\"}\nspan{content=\" hi\"}"},
    {"invalid UTF-8 composes as the empty text", "ok \xff", ""},
};

// The mention tokens in this table, 99 and a run of 64 letters, have no entry in kProfiles, so
// both forms must agree. A case with <@42|x> would gain an entity in the second form and belongs
// in kLookupCases.
TEST(ComposeDocument, NodeDumpsInBothForms) {
  for (const auto& c : kCommonCases) {
    EXPECT_EQ(dump(compose_document(c.text)), c.expected) << c.name << " (no lookup)";
    EXPECT_EQ(compose_with_lookup(c.text), c.expected) << c.name << " (with lookup)";
  }
}

const std::string kReplyAuthor = "reply_block{metadata=\"{\"author_id\": \"42\"}\",entity=0x4201}";

// Where a block has metadata, it is the trimmed inner text whether or not an author is found; just
// the entity depends on the author id. With {"author_id": 42} x the parse fails on the trailing x,
// so the text stays whole and no entity is added.
const std::vector<Case> kLookupCases = {
    {"mention without label and no profile stays text", "<@99>", "span{content=\"<@99>\"}"},
    {"stored profile labels the mention", "<@42>", "mention{id=\"42\",label=\"Ann\",entity=0x4201}"},
    {"explicit label wins and the record is still carried", "<@42|Annie>",
     "mention{id=\"42\",label=\"Annie\",entity=0x4201}"},
    {"profile without display name gives no label", "<@7>", "span{content=\"<@7>\"}"},
    {"empty record bytes give no entity", "<@8>", "mention{id=\"8\",label=\"Bob\"}"},
    {"channels are never looked up", "<#42>", "span{content=\"<#42>\"}"},
    {"reply author as string", "```quon:reply\n{\"author_id\": \"42\"}\n```", kReplyAuthor},
    {"reply author as integer", "```quon:reply\n {\"author_id\": 42} \n```",
     "reply_block{metadata=\"{\"author_id\": 42}\",entity=0x4201}"},
    {"negative author gives no entity", "```quon:reply\n{\"author_id\": -42}\n```",
     "reply_block{metadata=\"{\"author_id\": -42}\"}"},
    {"author of another type hides actor_id", "```quon:reply\n{\"author_id\": true, \"actor_id\": 42}\n```",
     "reply_block{metadata=\"{\"author_id\": true, \"actor_id\": 42}\"}"},
    {"actor_id when author_id is absent", "```quon:forwarded\n{\"actor_id\": 42}\n```",
     "forwarded_block{metadata=\"{\"actor_id\": 42}\",entity=0x4201}"},
    {"text after the JSON value gives no author", "```quon:quote\n{\"author_id\": 42} x\n```",
     "quote_block{metadata=\"{\"author_id\": 42} x\"}"},
    {"unknown author gives no entity", "```quon:command\n{\"author_id\": 5}\n```",
     "command_block{metadata=\"{\"author_id\": 5}\"}"},
    {"art blocks never get an entity", "```ansi\n{\"author_id\": 42}\n```",
     "ansi_art_block{content=\"{\"author_id\": 42}\n\"}"},
};

TEST(ComposeDocument, ProfileLookupForMentionsAndBlockAuthors) {
  for (const auto& c : kLookupCases) EXPECT_EQ(compose_with_lookup(c.text), c.expected) << c.name;
}

// With a lookup these inputs give entity=0x4201. Here the bare mention falls back to its typed
// text, having no label to show, and the reply block keeps its metadata.
TEST(ComposeDocument, WithoutLookupNothingCarriesAnEntity) {
  EXPECT_EQ(dump(compose_document("<@42>")), "span{content=\"<@42>\"}");
  EXPECT_EQ(dump(compose_document("```quon:reply\n{\"author_id\": \"42\"}\n```")),
            "reply_block{metadata=\"{\"author_id\": \"42\"}\"}");
  // An empty function is the form without a lookup.
  EXPECT_EQ(dump(compose_document("<@42>", ProfileLookup{})), "span{content=\"<@42>\"}");
}

TEST(ComposeDocument, LooksUpOnlyMentionsAndBlockAuthorsWithTheirTypedText) {
  LookupLog log;
  (void)compose_document("<@0042> <#42|c> :smile: <@7|x>\n\n```quon:reply\n{\"author_id\": 42}\n```\n",
                         log.lookup());
  // Ids arrive as typed: 0042 is not shortened to 42. The channel and the shortcode ask nothing,
  // <@7|x> asks although it brings its own label, and the JSON number 42 arrives as decimal text.
  // The order is that of the message.
  EXPECT_EQ(log.asked, (std::vector<std::string>{"0042", "7", "42"}));
}

// The composer keeps its working lists for the next message on the thread:
// a message composed inside a lookup (while the outer one is half made) and
// messages composed one after another each come out as if composed alone.
TEST(ComposeDocument, MessagesComposedInsideALookupOrInTurnDoNotMix) {
  // The outer message has a single mention with other pieces on both sides, so the nested call
  // falls in its middle. The inner one has no mention and no author block, so its dump is the same
  // with or without a lookup.
  const std::string outer = "# **a** <@42> " + kGrinning + " :tada: [l](https://x.test) b " + kGrinning;
  const std::string inner = "_x_ " + kGrin + " <#5|c> `" + kGrinning + "` :smile: y";
  const std::string outer_alone = compose_with_lookup(outer);
  const std::string inner_alone = dump(compose_document(inner));
  std::vector<std::string> inner_dumps;
  LookupLog log;
  // Composes the inner message before answering, while the outer call still waits for the profile.
  // The inner call gets no lookup, so this cannot recurse.
  const ProfileLookup composing = [&](std::string_view id) {
    inner_dumps.push_back(dump(compose_document(inner)));
    return log.lookup()(id);
  };
  EXPECT_EQ(dump(compose_document(outer, composing)), outer_alone);
  // A list of one also shows that the single mention was looked up once.
  EXPECT_EQ(inner_dumps, std::vector<std::string>{inner_alone});
  // A long message, then short ones: nothing of the long one is left over.
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "**b" + std::to_string(i) + "** " + kGrinning + " <@42> :+1:\n";
  (void)compose_with_lookup(long_text);
  EXPECT_EQ(compose_with_lookup(inner), inner_alone);
  EXPECT_EQ(compose_with_lookup("plain"), "span{content=\"plain\"}");
  EXPECT_EQ(compose_with_lookup(""), "");
}

// The mention of 42 supplies a bytes field and the styled spans number fields, so the round trip
// covers these types as well as text.
TEST(ComposeDocument, EncodedArenaReadsBackToTheSameNodes) {
  const std::string text = "# Hi <@42>\n\n**a**" + kGrinning + " :tada: [l](https://x.test)\n\n![p](u.png \"t\")";
  LookupLog log;
  const arena::Document doc = compose_document(text, log.lookup());
  const auto bytes = arena::encode(doc);
  const auto back = arena::testing::decode(bytes);
  // ASSERT_ leaves the test on failure, so *back is not read when decode gave nothing.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(dump(*back), dump(doc));
  // Two lone paragraphs would also have equal dumps; this makes sure there was content to compare.
  EXPECT_GT(doc.nodes.size(), 6u);
}

}  // namespace
}  // namespace remote::richtext
