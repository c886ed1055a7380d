// Every command's words read by the one grammar: what each command line
// gives, or the one line that refuses it, and the help made from the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/options.h"
#include "host/ladder/ladder_options.h"
#include "tests/run_program.h"
#include "tests/test_support.h"

namespace morvak::host {
namespace {

using Fields = std::map<std::string, std::string>;

// %g keeps six significant digits and drops trailing zeros, so 2.0 becomes "2" and 0.25 stays
// "0.25". The numbers expected in the table of cases must be written in that form.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The bar goes before each word but the first. Two empty labels therefore give "|", and "mine"
// with an empty label gives "mine|". An empty list and a list of one empty word both give an empty
// text, so the result cannot tell them apart.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t at = 0; at < words.size(); ++at) text += (at == 0 ? "" : "|") + words[at];
  return text;
}

// The order is elo0, elo1, alpha, beta. With elo0=0, elo1=5, alpha=0.1 and no beta given, the text
// is "0,5,0.1,0.05". When the test is off the numbers are left out, so a case cannot check them.
std::string SprtFields(const SprtSettings& sprt) {
  if (!sprt.on) return "off";
  return Number(sprt.elo0) + "," + Number(sprt.elo1) + "," + Number(sprt.alpha) + "," +
         Number(sprt.beta);
}

// This adds to the map instead of replacing it, so callers must run it after they have assigned
// their own fields. Sizes are written in bytes: 512M is expected as 536870912, which is 512 *
// 1048576.
void AddSandbox(const SandboxOptions& sandbox, Fields* fields) {
  (*fields)["sandbox"] = sandbox.on ? "on" : "off";
  (*fields)["memory"] = std::to_string(sandbox.memoryBytes);
  (*fields)["scratch"] = std::to_string(sandbox.scratchBytes);
  (*fields)["env"] = Joined(sandbox.environment);
}

// What a command line gave, field by field, or nothing with `error` set.
bool Parse(const std::string& command, const std::vector<std::string>& arguments, Fields* fields,
           std::string* error) {
  // `f` and `fields` are the same map. Each branch assigns it only after its parser has succeeded,
  // so a refusal leaves the caller's map as it was.
  Fields& f = *fields;
  if (command == "play") {
    HostOptions o;
    if (!ParseCommandLine(arguments, &o, error)) return false;
    const TournamentOptions& t = o.tournament;
    const MatchOptions& m = t.match;
    // Both arrays are indexed by the number of an enumerator, so their order must match the
    // enumerators' values. Reordering the enumerators, or adding one, needs the same change here,
    // or the wrong name is reported or the read goes past the end.
    const char* pairings[] = {"all", "round-robin", "gauntlet"};
    const char* whens[] = {"all", "faults", "lost:"};
    // Without --seed the field reads "clock" and not the number held in the options, which lets a
    // case expect a fixed text. For --replay-when the label is appended to the kind, so "lost:"
    // and "x" give "lost:x".
    f = {{"programs", Joined(o.commands)},
         {"labels", Joined(t.labels)},
         {"size", std::to_string(m.size)},
         {"rounds", std::to_string(m.rounds)},
         {"turn", Number(m.turnSeconds)},
         {"faults", std::to_string(m.maxFaults)},
         {"seed", o.seedGiven ? std::to_string(m.seed) : "clock"},
         {"games", std::to_string(t.games)},
         {"jobs", std::to_string(t.jobs)},
         {"pairing", pairings[static_cast<int>(t.pairing)]},
         {"replay", t.replayPath},
         {"html", t.htmlPath},
         {"when", whens[t.replayWhen.kind] + t.replayWhen.label},
         {"results", t.resultsPath},
         {"report", t.reportPath},
         {"frames", t.framesDir},
         {"stderr", t.stderrDir},
         {"shard", std::to_string(t.shard) + "/" + std::to_string(t.shards)},
         {"sprt", SprtFields(t.sprt)},
         {"progress", Number(o.progressSeconds)},
         {"quiet", o.quiet ? "1" : "0"},
         {"gameslog", o.gamesLog ? "1" : "0"},
         {"help", o.help ? "1" : "0"},
         {"version", o.version ? "1" : "0"}};
    // This must come after the assignment above, which replaces the whole map and would drop the
    // sandbox's fields.
    AddSandbox(o.sandbox, fields);
  } else if (command == "ladder") {
    LadderCommandLine o;
    if (!ParseLadderCommandLine(arguments, &o, error)) return false;
    const LadderPlayOptions& p = o.play;
    // `command` may be unset, as when --help comes before a subcommand, and is then shown as
    // empty. The options of play and of serve are both listed whichever subcommand was read. The
    // signal's number is added only when it is not zero: --until=SIGTERM gives "TERM=15", and no
    // --until gives an empty text.
    f = {{"command", o.command ? CommandWord(*o.command) : ""},
         {"db", o.database},
         {"words", Joined(o.words)},
         {"jobs", std::to_string(p.jobs)},
         {"games", std::to_string(p.games)},
         {"until", p.untilName + (p.untilSignal != 0 ? "=" + std::to_string(p.untilSignal) : "")},
         {"sandbox", p.sandbox ? "on" : "off"},
         {"lease", std::to_string(p.lease)},
         {"seats", std::to_string(p.seats)},
         {"port", std::to_string(o.serve.port)},
         {"address", o.serve.address},
         {"help", o.help ? "1" : "0"}};
  } else if (command == "merge") {
    MergeOptions o;
    if (!ParseMergeCommandLine(arguments, &o, error)) return false;
    f = {{"paths", Joined(o.paths)},
         {"partial", o.partial ? "1" : "0"},
         {"report", o.reportPath},
         {"sprt", SprtFields(o.sprt)},
         {"help", o.help ? "1" : "0"}};
  } else if (command == "check") {
    CheckCommandLine o;
    if (!ParseCheckCommandLine(arguments, &o, error)) return false;
    f = {{"program", o.command},
         {"turn", Number(o.check.turnSeconds)},
         {"save", o.check.saveDir},
         {"help", o.help ? "1" : "0"}};
    AddSandbox(o.sandbox, fields);
  } else if (command == "replay") {
    ReplayCommandLine o;
    if (!ParseReplayCommandLine(arguments, &o, error)) return false;
    // The seat swaps are kept as the raw words given, in the order given: --seat=1=./c and then
    // --seat "0=./d x" give "1=./c|0=./d x".
    f = {{"results", o.resultsPath},
         {"game", o.game},
         {"programs", Joined(o.commands)},
         {"seats", Joined(o.seatSwaps)},
         {"replay", o.replayPath},
         {"html", o.htmlPath},
         {"recorded", o.asRecorded ? "1" : "0"},
         {"whatif", o.whatIf ? "1" : "0"},
         {"help", o.help ? "1" : "0"}};
    AddSandbox(o.sandbox, fields);
  } else if (command == "turn") {
    TurnCommandLine o;
    if (!ParseTurnCommandLine(arguments, &o, error)) return false;
    // The turn is compared as the text given, but the seat as a number, which is -1 when --seat is
    // absent. Seat 0 is a real seat, so zero could not mean absent.
    f = {{"replay", o.replayPath},
         {"turn", o.turn},
         {"seat", std::to_string(o.seat)},
         {"help", o.help ? "1" : "0"}};
  } else {
    // View is the fallback, so a misspelt command name in a case would be parsed as view's words
    // instead of being reported.
    ViewCommandLine o;
    if (!ParseViewCommandLine(arguments, &o, error)) return false;
    f = {{"replay", o.replayPath}, {"html", o.htmlPath}, {"help", o.help ? "1" : "0"}};
  }
  return true;
}

// The usage lines as the user reads them on a refusal.
const std::string kMergeUsage =
    "usage: morvak_host merge [--report FILE] [--sprt elo0=E0 elo1=E1 alpha=A beta=B] [--partial] "
    "RESULTS...";
// The usage lines are written out here and not asked of the host, so a change in the wording or
// order of a command's options fails until these texts follow it. The refusals are compared in
// full, brackets and dots included.
const std::string kCheckUsage =
    "usage: morvak_host check [--turn-time S] [--memory SIZE] [--scratch SIZE] "
    "[--env NAME[=VALUE]]... [--save DIR] [--sandbox] PROGRAM";
const std::string kReplayUsage =
    "usage: morvak_host replay RESULTS GAME [--replay FILE] [--html FILE] [--memory SIZE] "
    "[--scratch SIZE] [--env NAME[=VALUE]]... [--sandbox] [--seat S=PROGRAM]... [--what-if] "
    "[--as-recorded | PROGRAM...]";
const std::string kTurnUsage = "usage: morvak_host turn REPLAY.json N [--seat S]";
const std::string kViewUsage = "usage: morvak_host view REPLAY.json FILE.html";
// This one answers a missing or unknown subcommand. Once the subcommand is known, a refusal shows
// that subcommand's own usage, as in the two texts below.
const std::string kLadderUsage =
    "usage: morvak_host ladder init|add|retire|play|standings|export|serve DB ...";
const std::string kLadderPlayUsage =
    "usage: morvak_host ladder play DB [--jobs N] [--games N] [--until INT|TERM|HUP] [--seats K] "
    "[--lease SECONDS] [--no-sandbox]";
const std::string kLadderServeUsage =
    "usage: morvak_host ladder serve DB [--port N] [--address ADDRESS]";

// A case lists just the fields it cares about; the rest are not compared. The default for --jobs
// is computed as the host's would be on the same machine, with at least 1, because
// hardware_concurrency may return 0. Help wins over other faults: "--help --bogus" and "init
// --help a b" both parse, although each would be refused without the help option.
TEST(HostOptionGrammar, EveryCommandLineGivesItsOptionsOrOneLine) {
  const struct {
    const char* command;
    std::vector<std::string> arguments;
    // "name=value": those the parse must give, or "error=" and the line that refuses it
    std::vector<std::string> fields;
  } cases[] = {
      // The main command: the table's defaults, both forms of a value, flags.
      {"play",
       {"./a", "./b"},
       {"programs=./a|./b", "labels=|", "size=21", "rounds=200", "turn=2", "faults=3", "seed=clock",
        "games=1", "pairing=all", "when=all", "shard=0/1", "sprt=off", "progress=5", "sandbox=off",
        "memory=1073741824", "scratch=67108864", "env=", "quiet=0",
        "jobs=" + std::to_string(std::max(1u, std::thread::hardware_concurrency()))}},
      {"play",
       {"--size=9", "--rounds", "5", "--turn-time=0.25", "--seed=7", "--games", "4", "--jobs=3",
        "--replay=r.json", "--html", "p.html", "--name=mine", "./a", "./b"},
       {"size=9", "rounds=5", "turn=0.25", "seed=7", "games=4", "jobs=3", "replay=r.json",
        "html=p.html", "labels=mine|"}},
      {"play",
       {"--sandbox", "--memory=512M", "--scratch", "32M", "--env=LANG", "--env", "X=1=2", "./a",
        "./b"},
       {"sandbox=on", "memory=536870912", "scratch=33554432", "env=LANG|X=1=2"}},
      {"play", {"--sprt=elo0=0 elo1=5", "alpha=0.1", "./a", "./b"}, {"sprt=0,5,0.1,0.05"}},
      {"play", {"--sprt", "elo0=-2", "elo1=3", "./a", "./b"}, {"sprt=-2,3,0.05,0.05"}},
      {"play",
       {"--shard=1/3", "--seed", "1", "--pairing=round-robin", "--replay-when=lost:x", "--replay",
        "r.json", "--results=s.jsonl", "--report", "p.html", "--frames=f", "--stderr", "e",
        "--progress=0", "--quiet", "--games-log", "./a", "./b"},
       {"shard=1/3", "pairing=round-robin", "when=lost:x", "results=s.jsonl", "report=p.html",
        "frames=f", "stderr=e", "progress=0", "quiet=1", "gameslog=1"}},
      {"play", {"./a", "--", "--odd", "-h"}, {"programs=./a|--odd|-h"}},
      {"play", {"--help", "--bogus"}, {"help=1"}},
      {"play", {"-h"}, {"help=1"}},
      {"play", {"--version"}, {"version=1"}},
      {"play", {"--size=102", "./a", "./b"}, {"error=--size 102: out of range (2 to 101)"}},
      {"play", {"--size", "9x", "./a", "./b"}, {"error=--size 9x: not a whole number (2 to 101)"}},
      {"play", {"--quiet=yes", "./a", "./b"}, {"error=--quiet takes no value"}},
      {"play", {"./a", "./b", "--size"}, {"error=--size: a value is needed"}},
      {"play", {"--replay=", "./a", "./b"}, {"error=--replay: an empty path"}},
      {"play",
       {"--partial", "./a", "./b"},
       {"error=--partial: unknown option (--help lists them)"}},
      {"play", {"--seat=1=x", "./a", "./b"}, {"error=--seat: unknown option (--help lists them)"}},
      {"play",
       {"--memory=1K", "./a", "./b"},
       {"error=" +
        std::string(
            "--memory 1K: not a size from 16M to 1024G (bytes, or a number and K, M or G)")}},
      {"play",
       {"--env==v", "./a", "./b"},
       {"error=" +
        std::string("--env =v: expected NAME or NAME=VALUE, NAME of letters, digits and _")}},
      {"play",
       {"--env=MORVAK_SEED", "./a", "./b"},
       {"error=--env MORVAK_SEED: the host's own variable"}},
      {"play", {"./a"}, {"error=between 2 and 10 programs are needed, 1 given"}},
      {"play", {"./a", "./b", "--name=x"}, {"error=--name x: no PROGRAM follows it"}},
      // What a host hands its workers: the labels it found, by program.
      {"play", {"--label", "1=bot = 2", "--name", "x", "./a", "./b"}, {"labels=x|bot = 2"}},
      {"play", {"--label=0=", "./a", "./b"}, {"error=--label: expected P=LABEL"}},
      {"play", {"--label=a=b", "./a", "./b"}, {"error=--label: expected P=LABEL"}},
      {"play", {"--label=2=c", "./a", "./b"}, {"error=--label: no program 2"}},

      {"merge",
       {"--partial", "--report=r.html", "--sprt", "elo0=-2", "elo1=3", "a.jsonl", "b.jsonl"},
       {"paths=a.jsonl|b.jsonl", "partial=1", "report=r.html", "sprt=-2,3,0.05,0.05"}},
      {"merge",
       {"--report", "r.html", "--sprt=elo0=0 elo1=9", "a.jsonl"},
       {"partial=0", "report=r.html", "sprt=0,9,0.05,0.05"}},
      {"merge", {"--", "--a.jsonl"}, {"paths=--a.jsonl"}},
      {"merge", {"--help"}, {"help=1"}},
      {"merge", {}, {"error=" + kMergeUsage}},
      {"merge", {"--partial=1", "a.jsonl"}, {"error=--partial takes no value"}},
      {"merge", {"--report=", "a.jsonl"}, {"error=--report: an empty path"}},
      {"merge", {"a.jsonl", "--sprt"}, {"error=--sprt: a value is needed"}},
      {"merge",
       {"--size", "9", "a.jsonl"},
       {"error=--size: unknown option of merge (" + kMergeUsage + ")"}},

      {"check",
       {"./a"},
       {"program=./a", "turn=2", "save=", "sandbox=off", "memory=1073741824", "scratch=67108864"}},
      {"check",
       {"--turn-time=0.5", "--save", "dir", "--sandbox", "--memory=256M", "--env=LANG", "./a"},
       {"program=./a", "turn=0.5", "save=dir", "sandbox=on", "memory=268435456", "env=LANG"}},
      {"check", {"--turn-time", "0.5", "--save=dir", "./a"}, {"turn=0.5", "save=dir"}},
      {"check", {"-h"}, {"help=1"}},
      {"check", {}, {"error=" + kCheckUsage}},
      {"check", {"./a", "./b"}, {"error=" + kCheckUsage}},
      {"check",
       {"--turn-time=0", "./a"},
       {"error=--turn-time 0: out of range (0.001 to 3600 seconds)"}},
      {"check", {"--sandbox=yes", "./a"}, {"error=--sandbox takes no value"}},
      {"check",
       {"--frames", "x", "./a"},
       {"error=--frames: unknown option of check (" + kCheckUsage + ")"}},

      {"replay",
       {"r.jsonl", "3", "./a", "./b"},
       {"results=r.jsonl", "game=3", "programs=./a|./b", "seats=", "recorded=0", "whatif=0",
        "sandbox=off", "memory=1073741824", "scratch=67108864"}},
      {"replay",
       {"r.jsonl", "3", "--sandbox", "--as-recorded", "--seat=1=./c", "--seat", "0=./d x",
        "--what-if", "--replay=r.json", "--html", "p.html", "--memory", "2G", "--scratch=32M",
        "--env=LANG"},
       {"programs=", "seats=1=./c|0=./d x", "recorded=1", "whatif=1", "replay=r.json",
        "html=p.html", "sandbox=on", "memory=2147483648", "scratch=33554432", "env=LANG"}},
      {"replay",
       {"--html=p.html", "r.jsonl", "x", "--", "--odd"},
       {"game=x", "programs=--odd", "html=p.html"}},
      {"replay", {"--help"}, {"help=1"}},
      {"replay", {"r.jsonl"}, {"error=" + kReplayUsage}},
      {"replay", {"r.jsonl", "3", "--as-recorded", "./a"}, {"error=" + kReplayUsage}},
      {"replay", {"r.jsonl", "3", "--html"}, {"error=--html: a value is needed"}},
      {"replay", {"r.jsonl", "3", "--html="}, {"error=--html: an empty path"}},
      {"replay", {"r.jsonl", "3", "--what-if=yes"}, {"error=--what-if takes no value"}},
      {"replay",
       {"r.jsonl", "3", "--memory=8M"},
       {"error=" +
        std::string(
            "--memory 8M: not a size from 16M to 1024G (bytes, or a number and K, M or G)")}},
      {"replay",
       {"r.jsonl", "3", "--frames", "x"},
       {"error=--frames: unknown option of replay (" + kReplayUsage + ")"}},

      {"turn", {"g.json", "5"}, {"replay=g.json", "turn=5", "seat=-1"}},
      {"turn", {"g.json", "5", "--seat=2"}, {"seat=2"}},
      {"turn", {"--seat", "0", "g.json", "5"}, {"replay=g.json", "turn=5", "seat=0"}},
      {"turn", {"--help"}, {"help=1"}},
      {"turn", {"g.json"}, {"error=" + kTurnUsage}},
      {"turn", {"g.json", "5", "--seat=10"}, {"error=--seat: '10' is not a seat, 0 to 9"}},
      {"turn", {"g.json", "5", "--seat", "-1"}, {"error=--seat: '-1' is not a seat, 0 to 9"}},
      {"turn", {"g.json", "5", "--seat"}, {"error=--seat: a value is needed"}},
      {"turn",
       {"g.json", "5", "--depth=3"},
       {"error=--depth: unknown option of turn (" + kTurnUsage + ")"}},

      // The ladder's subcommands: the table's defaults, both forms, its words.
      {"ladder",
       {"play", "l.db"},
       {"command=ladder play", "db=l.db", "jobs=1", "games=-1", "until=", "sandbox=on", "lease=0",
        "seats=2", "help=0"}},
      {"ladder",
       {"play", "--jobs=3", "l.db", "--games", "7", "--seats=4", "--lease", "30", "--no-sandbox"},
       {"db=l.db", "jobs=3", "games=7", "seats=4", "lease=30", "sandbox=off"}},
      {"ladder",
       {"play", "l.db", "--until=SIGTERM", "--no-sandbox", "--sandbox"},
       {"until=TERM=15", "sandbox=on", "games=-1"}},
      {"ladder", {"play", "l.db", "--until", "HUP"}, {"until=HUP=1"}},
      {"ladder",
       {"serve", "l.db"},
       {"command=ladder serve", "db=l.db", "port=8080", "address=127.0.0.1"}},
      {"ladder",
       {"serve", "--port=0", "--address", "0.0.0.0", "postgresql:///l"},
       {"db=postgresql:///l", "port=0", "address=0.0.0.0"}},
      {"ladder",
       {"add", "l.db", "alice", "--", "--odd program"},
       {"command=ladder add", "db=l.db", "words=l.db|alice|--odd program"}},
      {"ladder", {"retire", "l.db", "alice"}, {"command=ladder retire", "words=l.db|alice"}},
      {"ladder", {"export", "l.db", "r.jsonl"}, {"command=ladder export", "words=l.db|r.jsonl"}},
      {"ladder", {"init", "l.db"}, {"command=ladder init", "db=l.db", "words=l.db"}},
      {"ladder", {"standings", "--", "-l.db"}, {"command=ladder standings", "db=-l.db"}},
      {"ladder", {"--help"}, {"command=", "help=1"}},
      {"ladder", {"play", "-h"}, {"command=ladder play", "help=1"}},
      {"ladder", {"init", "--help", "a", "b"}, {"command=ladder init", "help=1"}},
      {"ladder", {}, {"error=" + kLadderUsage}},
      {"ladder", {"promote", "l.db"}, {"error=" + kLadderUsage}},
      {"ladder", {"play"}, {"error=" + kLadderPlayUsage}},
      {"ladder", {"play", "a.db", "b.db"}, {"error=" + kLadderPlayUsage}},
      {"ladder", {"add", "l.db", "alice"}, {"error=usage: morvak_host ladder add DB NAME PROGRAM"}},
      {"ladder", {"export", "l.db"}, {"error=usage: morvak_host ladder export DB RESULTS"}},
      {"ladder", {"play", "l.db", "--jobs=0"}, {"error=--jobs 0: out of range (1 to 256)"}},
      {"ladder", {"play", "l.db", "--seats", "11"}, {"error=--seats 11: out of range (2 to 10)"}},
      {"ladder", {"play", "l.db", "--games=0"}, {"error=--games 0: out of range (1 to 100000000)"}},
      {"ladder",
       {"play", "l.db", "--lease", "1.5"},
       {"error=--lease 1.5: not a whole number (1 to 86400)"}},
      {"ladder", {"play", "l.db", "--until=KILL"}, {"error=--until KILL: INT, TERM or HUP"}},
      {"ladder",
       {"play", "l.db", "--games=2", "--until=INT"},
       {"error=--games and --until: one or the other"}},
      {"ladder", {"play", "l.db", "--no-sandbox=1"}, {"error=--no-sandbox takes no value"}},
      {"ladder", {"play", "l.db", "--games"}, {"error=--games: a value is needed"}},
      {"ladder",
       {"play", "l.db", "--port=1"},
       {"error=--port: unknown option of ladder play (" + kLadderPlayUsage + ")"}},
      {"ladder",
       {"serve", "l.db", "--jobs", "2"},
       {"error=--jobs: unknown option of ladder serve (" + kLadderServeUsage + ")"}},
      {"ladder",
       {"serve", "l.db", "--port=65536"},
       {"error=--port 65536: out of range (0 to 65535)"}},
      {"ladder", {"serve", "l.db", "--address="}, {"error=--address: an empty address"}},
      {"ladder",
       {"standings", "l.db", "--games=1"},
       {"error=--games: unknown option of ladder standings (usage: morvak_host ladder standings "
        "DB)"}},

      {"view", {"g.json", "p.html"}, {"replay=g.json", "html=p.html", "help=0"}},
      {"view", {"--", "--g.json", "p.html"}, {"replay=--g.json"}},
      {"view", {"-h"}, {"help=1"}},
      {"view", {"g.json"}, {"error=" + kViewUsage}},
      {"view",
       {"--bogus", "g.json", "p.html"},
       {"error=--bogus: unknown option of view (" + kViewUsage + ")"}},
  };
  for (const auto& c : cases) {
    std::string where = c.command;
    // Each word is quoted, so that a failure shows where a word with blanks, such as 'elo0=0
    // elo1=5', begins and ends.
    for (const std::string& word : c.arguments) where += " '" + word + "'";
    // The map and the error are new for each case, so a field or message from an earlier case
    // cannot satisfy this one.
    Fields fields;
    std::string error;
    const bool parsed = Parse(c.command, c.arguments, &fields, &error);
    // A refusal is marked by the first field alone, and any fields after it would be ignored. The
    // emptiness test must come first, since it guards the read of the first element.
    if (!c.fields.empty() && c.fields[0].rfind("error=", 0) == 0) {
      EXPECT_FALSE(parsed) << where;
      // The whole message is compared, not a part of it. The prefix is put on the actual error so
      // that both sides have the form the table uses.
      EXPECT_EQ("error=" + error, c.fields[0]) << where;
      continue;
    }
    // A failed parse leaves no fields to compare, so the test stops here and the later cases are
    // not run.
    ASSERT_TRUE(parsed) << where << ": " << error;
    for (const std::string& field : c.fields) {
      // The split is at the first "=", so a value may hold more of them: "until=TERM=15" is the
      // field "until" with the value "TERM=15".
      const std::size_t equals = field.find('=');
      const std::string name = field.substr(0, equals);
      // Reading a missing name with operator[] would insert an empty value, and a case such as
      // "save=" would then pass even if the name were wrong. The count is checked first for that
      // reason.
      ASSERT_EQ(fields.count(name), 1u) << where << ": no field " << name;
      EXPECT_EQ(fields[name], field.substr(equals + 1)) << where << ": " << name;
    }
  }
}

// The options a help text lists: its lines that start with two blanks and "--".
std::set<std::string> Listed(const std::string& help) {
  // A set drops the order and any repeats, so the comparison is about which options are listed and
  // not where they stand.
  std::set<std::string> names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // The search for the closing blank starts at index 2, past the indent. In "  --size N" that
    // blank is at index 8, so 8 - 2 = 6 characters are taken: "--size". If no blank follows, the
    // length becomes very large and substr takes the rest of the line.
    if (line.rfind("  --", 0) == 0) names.insert(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

TEST(HostOptionGrammar, EachCommandsHelpListsTheOptionsItTakes) {
  // These sets are what the help must list, which is not quite what the parser accepts: play also
  // takes --label, but its help must leave that out. A new option has to be added to the set of
  // each command that takes it.
  const std::map<Command, std::set<std::string>> taken = {
      {Command::kPlay,
       {"--size",      "--rounds",      "--turn-time", "--max-faults", "--seed",    "--replay",
        "--html",      "--replay-when", "--results",   "--report",     "--frames",  "--stderr",
        "--games",     "--pairing",     "--jobs",      "--shard",      "--name",    "--progress",
        "--memory",    "--scratch",     "--env",       "--sprt",       "--sandbox", "--quiet",
        "--games-log", "--help",        "--version"}},
      {Command::kMerge, {"--report", "--sprt", "--partial", "--help"}},
      {Command::kReplay,
       {"--replay", "--html", "--memory", "--scratch", "--env", "--sandbox", "--seat", "--what-if",
        "--as-recorded", "--help"}},
      {Command::kCheck,
       {"--turn-time", "--memory", "--scratch", "--env", "--save", "--sandbox", "--help"}},
      {Command::kTurn, {"--seat", "--help"}},
      {Command::kView, {"--help"}},
      {Command::kLadderPlay,
       {"--jobs", "--games", "--until", "--seats", "--lease", "--no-sandbox", "--sandbox",
        "--help"}},
      {Command::kLadderServe, {"--port", "--address", "--help"}},
      {Command::kLadderInit, {"--help"}},
      {Command::kLadderAdd, {"--help"}},
      {Command::kLadderRetire, {"--help"}},
      {Command::kLadderStandings, {"--help"}},
      {Command::kLadderExport, {"--help"}},
  };
  for (const auto& [command, names] : taken) {
    const std::string help = CommandHelp(command);
    // Equality works both ways: an option missing from the help fails, and so does one listed for
    // a command that should not have it.
    EXPECT_EQ(Listed(help), names) << help;
    const std::string word = CommandWord(command);
    // A command with an empty word, run without a subcommand, is looked for as plain "usage:
    // morvak_host". The blank is added only with a word, so that no trailing blank is demanded.
    EXPECT_NE(help.find("usage: morvak_host" + (word.empty() ? "" : " " + word)), std::string::npos)
        << help;
    EXPECT_NE(help.find("--opt=VALUE"), std::string::npos) << help;
    // The main help names every command's usage, the ladder's help each subcommand's.
    const bool ladder = word.rfind("ladder ", 0) == 0;
    // The ladder's subcommands are told apart by the prefix "ladder " and looked up in the
    // ladder's help; the others are looked up in the main help.
    EXPECT_NE(
        (ladder ? LadderHelp() : HelpText()).find("morvak_host" + (word.empty() ? "" : " " + word)),
        std::string::npos)
        << word;
  }
}

// Here the built program itself is run, which also covers what the in-process parses cannot show:
// the exit status and which stream the text goes to.
TEST(HostOptionGrammar, EveryCommandPrintsItsHelpAndRefusesWithItsUsage) {
  for (const std::string word :
       {"view", "merge", "replay", "check", "turn", "ladder play", "ladder serve", "ladder init"}) {
    // "ladder play" must reach the program as two arguments, so it is cut at the blank. For a
    // single word `blank` is npos, and substr then returns the whole word.
    const std::size_t blank = word.find(' ');
    std::vector<std::string> words = {word.substr(0, blank)};
    if (blank != std::string::npos) words.push_back(word.substr(blank + 1));
    for (const char* help : {"--help", "-h"}) {
      testing::RunOptions options;
      options.arguments = words;
      options.arguments.push_back(help);
      const testing::RunResult run = testing::RunProgram(MORVAK_HOST, options);
      EXPECT_EQ(run.status, 0) << word << " " << help << ": " << run.errors;
      EXPECT_NE(run.output.find("usage: morvak_host " + word), std::string::npos) << run.output;
      // Help that was asked for is a success: it goes to the standard output with status 0, and
      // the error stream stays empty.
      EXPECT_EQ(run.errors, "");
    }
    testing::RunOptions options;
    options.arguments = words;
    // The value is given with "=", yet the message expected below names only "--bogus", so the
    // parser must cut the value off before it looks the option up.
    options.arguments.push_back("--bogus=1");
    const testing::RunResult run = testing::RunProgram(MORVAK_HOST, options);
    EXPECT_EQ(run.status, 2) << word;
    // rfind with position 0 can match only at the start, so this tests a prefix. The text stops
    // after the command's word because the rest of the usage differs from command to command.
    EXPECT_EQ(
        run.errors.rfind(
            "morvak_host: --bogus: unknown option of " + word + " (usage: morvak_host " + word, 0),
        0u)
        << run.errors;
    // Exactly one newline means that the refusal is a single line and that it is ended.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  }
}

// A game recorded in the sandbox under limits of its own, played again in the
// sandbox under the same limits given in the other form of each option.
TEST(HostOptionGrammar, ASandboxedGameReplayedWithItsLimitsGivesItsReplay) {
#ifdef MORVAK_SANITIZED
  // The skip returns from the test, so in such a build nothing below runs, though it is still
  // compiled.
  GTEST_SKIP() << "sandbox mode skipped: sanitized programs cannot run under --memory";
#endif
  const std::filesystem::path folder = testing::SeatReachable(SCRATCH_DIR) / "cli_options_replay";
  // The folder is emptied first, so that a replay left by an earlier run cannot stand in for one
  // this run failed to write.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string results = (folder / "results.jsonl").string();
  const std::string recorded = (folder / "recorded.json").string();
  const std::string again = (folder / "again.json").string();
  testing::RunOptions tournament;
  // Each limit is written in one form here and in the other below: "--memory" and "512M" are two
  // words now and "--memory=512M" later, while --scratch goes the other way. The --env value holds
  // an "=" of its own, which must survive in both forms. Two games are played so that the second
  // can be replayed.
  tournament.arguments = {"--sandbox",     "--memory",   "512M",
                          "--scratch=32M", "--env",      "MORVAK_TEST=1",
                          "--seed",        "11",         "--size=9",
                          "--rounds",      "12",         "--games=2",
                          "--results",     results,      "--replay=" + recorded,
                          PLAYER_SIMPLE,   PLAYER_RANDOM};
  tournament.timeoutSeconds = 60;
  const testing::RunResult played = testing::RunProgram(MORVAK_HOST, tournament);
  // This has to come before the check of the status, so that a machine without sandbox support
  // skips the test instead of failing it.
  if (played.errors.find("this machine cannot sandbox") != std::string::npos) {
    GTEST_SKIP() << "sandbox mode skipped: " << played.errors;
  }
  ASSERT_EQ(played.status, 0) << played.errors;
  testing::RunOptions replay;
  // The "2" picks the game out of the results file. The size, the rounds and the seed are not
  // repeated here, but the limits and the variable are.
  replay.arguments = {"replay",        results,     "2",           "--sandbox",
                      "--memory=512M", "--scratch", "32M",         "--env=MORVAK_TEST=1",
                      "--replay",      again,       PLAYER_RANDOM, PLAYER_SIMPLE};
  // Game 2 seats the programs the other way round.
  replay.timeoutSeconds = 60;
  const testing::RunResult replayed = testing::RunProgram(MORVAK_HOST, replay);
  ASSERT_EQ(replayed.status, 0) << replayed.errors;
  // With two games, the path given to --replay gets the game's number before its extension, so
  // recorded.json becomes recorded-g0002.json for the second.
  const std::string expected = testing::ReadFile(folder / "recorded-g0002.json");
  // Two empty texts would compare equal, so the recorded replay must have content before the
  // comparison means anything.
  ASSERT_FALSE(expected.empty());
  // The two files must be the same to the last byte, not merely describe the same result.
  EXPECT_EQ(testing::ReadFile(again), expected);
}

}  // namespace
}  // namespace morvak::host
