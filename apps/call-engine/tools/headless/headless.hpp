#pragma once
// What the files of quon-call-headless share: the process's state, the row
// of the command table and the helpers the feature files use. main.cpp
// describes the program; each feature file contributes its `FEATURE`: its
// rows of the command table and its report systems.
//
// Thread: everything here runs on the main thread, except `Headless::say`,
// which any thread may call (the video reader thread and the systems the
// scheduler runs on its workers report too).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ecs/app/app.hpp"
#include "fenk_protocol/entity/primitives/string.hpp"
#include "report_line.hpp"

namespace headless {

namespace call {
class VideoReader;
class RecordWindow;
}  // namespace call

// The state of one quon-call-headless process, owned by main and handed to
// every command.
struct Headless {
 private:
  // First, so that it outlives the video reader's thread.
  std::mutex say_mutex_;

 public:
  Headless();
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // One "@ " report line on standard output, whole and flushed. Every line
  // is a `Line` (report_line.hpp): a topic word, then `name=value` fields.
  void say(const std::string& line);

  // The pictures the pattern cameras of the process drew; the counter goes
  // on across a camera's reopening.
  std::shared_ptr<std::atomic<std::uint32_t>> drawn = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Whether the camera is the pattern camera (--synthetic-camera).
  bool pattern_camera = false;
  // A "share" waiting for the listing of screens and windows.
  bool share_pending = false;
  // False once "quit" was read.
  bool running = true;
  // The recorder's line last reported.
  std::string record_line;
  // The MediaCodec reported for each remote video track (--read-video).
  std::map<std::uint64_t, std::uint8_t> codecs;
  // --read-video: reads the remote video tracks' pictures on its thread.
  std::unique_ptr<call::VideoReader> video;
  // --record-window: the stand-in for the app's window.
  std::unique_ptr<call::RecordWindow> window;
};

// The resource through which report systems and observers print: the
// process's Headless, which outlives the app.
struct Reporter {
  Headless* headless = nullptr;
  void say(const std::string& line) const { headless->say(line); }
};

// ---- the command table

// What may follow a verb. `Command::args` names the parts as the help shows
// them; the shapes that count parts count its words, and a last word in
// brackets ("[TEXT]") may be left out.
enum class Shape : std::uint8_t {
  None,         // the verb alone
  Text,         // the rest of the line as typed
  Choice,       // one of the words `args` lists between '|' ("on|off")
  Numbers,      // one unsigned decimal for each word of `args`
  NumbersText,  // unsigned decimals for all words of `args` but the last, then the rest of the line
  Words,        // one word for each word of `args`, the last taking the rest of the line
};

// A command line's arguments, as its shape reads them.
struct Args {
  std::string_view text;              // Text and NumbersText
  std::size_t choice = 0;             // Choice: the word's place in `args`
  std::vector<std::uint64_t> numbers;  // Numbers and NumbersText
  std::vector<std::string> words;     // Words
};

using Handler = void (*)(Headless&, ecs::World&, const Args&);

struct Command {
  std::string_view verb;
  Shape shape;
  std::string_view args;  // "" for Shape::None
  Handler run;
  std::string_view help;  // what the command does, as the screens name it
};

// The arguments `rest` (the line after the verb and its space) holds for
// `command`; nullopt when they do not fit its shape.
std::optional<Args> parse_args(const Command& command, std::string_view rest);

// The command table: the features' rows, then "help". A verb that names two
// rows ends the process at the first use, with a line on standard error.
std::span<const Command> table();
// Every feature's report systems and observers, in the table's order.
void add_reporters(ecs::App& app);
// The report systems that must see inbound records the moment they are
// stored: added before the engine's plugins, so that they run right after
// the inbound dispatch rather than after every system of the sets around
// it (systems that no order separates run in the order they were added).
void add_store_reporters(ecs::App& app);
// "join CODE", "mic on|off", "create".
std::string usage(const Command& command);
// The table as the help shows it, one command a line.
void print_commands(std::FILE* to);
// One command line (trailing spaces and a carriage return ignored): its
// verb's handler with the arguments its shape reads, or an "error" report
// line for an unknown verb or arguments of another shape; then the commands
// it triggered carried out.
void run_line(Headless& h, ecs::World& w, std::string_view line);

// A feature file's part: its rows of the command table, the report systems
// and observers it adds and those of them added before the engine's plugins
// (nullptr: none).
struct Feature {
  std::span<const Command> commands;
  void (*add_reporters)(ecs::App& app);
  void (*add_store_reporters)(ecs::App& app) = nullptr;
};

// The features, in the order the help lists them and their reporters are
// added.
namespace call {
extern const Feature FEATURE;
}
namespace account {
extern const Feature FEATURE;
}
namespace server {
extern const Feature FEATURE;
}
namespace messages {
extern const Feature FEATURE;
}
namespace wallet {
extern const Feature FEATURE;
}
namespace media {
extern const Feature FEATURE;
}

// The call's set-up and per-update steps beside its commands.
namespace call {
// --synthetic-camera: the camera is the pattern camera, counting into
// `h.drawn`.
void use_pattern_camera(ecs::App& app, Headless& h);
// --read-video: starts `h.video`.
void start_video_reader(Headless& h);
// --record-window: opens `h.window` and makes it the app's window for
// recordings; false when no X display answers.
bool open_record_window(ecs::App& app, Headless& h);
// Once per update, before the report: a "share"'s next step, once the
// listing of screens and windows has arrived.
void continue_share(Headless& h, ecs::World& w);
// Once per update, after the report: the recorder's line, the record
// window's paint and the video tracks the reader watches.
void update(Headless& h, ecs::World& w);
}  // namespace call

// ---- the report polled at every update (report.cpp)

// The lines that describe the world now, each under the name of its field
// ("connection", "pin", "message 42"), in the order they are printed.
class Report {
 public:
  void add(std::string key, const Line& line);
  // Under the line's topic ("connection", "pin").
  void add(const Line& line);
  // The line under `key`; nullptr when there is none.
  const std::string* find(const std::string& key) const;
  // Prints the lines of this report that `last` lacks or holds otherwise.
  void say_changes(Headless& h, const Report& last) const;

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
  std::map<std::string, std::size_t> index_;
};

Report report(ecs::World& w);

// ---- helpers

ecs::Entity shell_of(ecs::World& w);
// Ascending and comma-separated; "-" for none.
std::string id_list(std::vector<std::uint64_t> ids);
// Lower-case hexadecimal.
std::string hex(std::span<const std::uint8_t> bytes);

template <std::size_t N>
::fenk_protocol::entity::primitives::string::FixedString<N> text(std::string_view s) {
  return ::fenk_protocol::entity::primitives::string::FixedString<N>::from_str_truncated(s);
}

}  // namespace headless
