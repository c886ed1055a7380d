/*
 * Answers HTTP reads about the ladder with JSON, HTML pages or plain-text errors. A request for
 * standings, a bot or a game opens the database anew, fills a Snapshot with Read, and shapes it
 * into a reply, so requests share no ladder data and need no lock. ServeLadder tries the database,
 * registers the routes, binds the port, sets up the stop pipe and signals, and only then listens.
 * A stop signal travels through the pipe to a thread that ends the listening.
 */
#include "host/ladder/serve.h"

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/ladder/ladder.h"
#include "host/ladder/ladder_page_html.h"
#include "host/ladder/standings.h"
#include "host/ladder/store.h"
#include "host/records/replay_reader.h"
#include "host/records/viewer.h"
#include "host/text/terminal_text.h"
#include "host/verdict/statistics.h"

namespace morvak::host {

namespace {

using Json = nlohmann::ordered_json;

// The limit for one list, applied after filtering and sorting: of 45 matching games the 30 with
// the highest ids are sent.
constexpr std::size_t kRecentGames = 30;

// A stop signal, told to the thread that stops the server.
int stopPipe[2] = {-1, -1};

// Runs inside a signal handler, so it does nothing but write(), which is allowed there.
// ServeLadder also calls it directly to wake the stopper thread.
void OnStop(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = write(stopPipe[1], &byte, 1);
}

// The ladder as it is now, read-only.
struct Snapshot {
  // A bot's position here is the number a seat carries as its program and the index into the
  // table's pairs, so the order must not change once the stream is built.
  std::vector<LadderBot> bots;
  std::vector<LadderGame> games;
  // Its games, played and ids run in parallel: one position means the same game in all three.
  LadderStream stream;
  LadderTable table;
};

// Stops at the first step that fails and leaves the reason in error. The snapshot may then be half
// filled, so use it only after true.
bool Read(const std::string& path, Snapshot* snapshot, std::string* error) {
  const std::unique_ptr<LadderStore> store = OpenLadderStore(path, true, error);
  if (!store || !store->Bots(&snapshot->bots, error) || !store->Games(&snapshot->games, error) ||
      !StreamOfLadder(snapshot->bots, snapshot->games, store->Settings(), &snapshot->stream,
                      error)) {
    return false;
  }
  snapshot->table = StandingsOf(snapshot->bots, snapshot->stream);
  return true;
}

// The replay named `name` as the viewer's page, or false.
bool ReplayPage(const std::string& path, const std::string& name, std::string* page) {
  std::string text, error;
  const std::unique_ptr<LadderStore> store = OpenLadderStore(path, true, &error);
  // The name is checked before the store sees it, because a store may join it to a folder path as
  // it stands. The reason for a failure is dropped; the caller sends one fixed message.
  if (!store || !ReplayNameUsable(name) || !store->ReadReplay(name, &text, &error)) return false;
  // With exceptions turned off, text that is not JSON comes back as a discarded value, tested
  // below, instead of throwing.
  const Json document = Json::parse(text, nullptr, false);
  ReplayData replay;
  if (document.is_discarded() || !ParseReplay(document, &replay, &error)) return false;
  *page = ViewerPage(replay);
  return true;
}

Json RowJson(const LadderStanding& row) {
  const ProgramTotals& t = row.totals;
  // A braced list made only of pairs that start with a string becomes a JSON object, and
  // ordered_json keeps the keys in this order.
  return {{"rank", row.rank},
          {"label", row.bot->label},
          {"name", row.bot->name},
          {"version", row.bot->version},
          {"retired", row.bot->retired},
          {"elo", row.elo},
          {"halfWidth", row.halfWidth},
          {"rating", Fixed(row.elo, 1, true) + " ± " + Fixed(row.halfWidth, 1)},
          {"games", t.games},
          {"wins", t.wins},
          {"losses", t.losses},
          {"draws", t.draws},
          {"faults", t.faults.Total()},
          {"lastGame", row.lastGame}};
}

// A game as the pages list it; `ids` maps a stream position to the database's game.
Json GameJson(const Snapshot& snapshot, std::size_t at) {
  const GameResult& game = snapshot.stream.games[at];
  Json seats = Json::array();
  for (const SeatResult& seat : game.seats) {
    seats.push_back({{"label", seat.label},
                     {"rank", seat.rank},
                     {"cells", seat.cells},
                     {"faults", seat.faults.Total()},
                     {"end", seat.end}});
  }
  return {{"game", game.game}, {"played", snapshot.stream.played[at]}, {"seats", seats}};
}

// The stream's games, the last written first, those `keep` says.
template <typename Keep>
Json RecentJson(const Snapshot& snapshot, Keep keep) {
  // Positions are sorted rather than games, so the parallel vectors stay aligned. With ids 4, 9, 7
  // and all kept, the order 0, 1, 2 becomes 1, 2, 0.
  std::vector<std::size_t> order;
  for (std::size_t at = 0; at < snapshot.stream.games.size(); ++at) {
    if (keep(snapshot.stream.games[at])) order.push_back(at);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return snapshot.stream.ids[a] > snapshot.stream.ids[b];
  });
  Json games = Json::array();
  for (std::size_t i = 0; i < order.size() && i < kRecentGames; ++i) {
    games.push_back(GameJson(snapshot, order[i]));
  }
  return games;
}

Json StandingsJson(const Snapshot& snapshot) {
  Json rows = Json::array();
  for (const LadderStanding& row : snapshot.table.rows) rows.push_back(RowJson(row));
  // The count covers the whole stream, while the recent list is cut: 100 games give 100 here and
  // 30 entries there.
  return {{"games", snapshot.stream.games.size()},
          {"rows", rows},
          {"recent", RecentJson(snapshot, [](const GameResult&) { return true; })}};
}

// A bot's page: its versions, each against every other version, its recent games and faults.
bool BotJson(const Snapshot& snapshot, const std::string& name, Json* page) {
  Json versions = Json::array(), against = Json::array();
  std::vector<int> mine;
  for (const LadderStanding& row : snapshot.table.rows) {
    if (row.bot->name != name) continue;
    Json version = RowJson(row);
    version["program"] = row.bot->program;
    version["digest"] = row.bot->digest;
    version["added"] = row.bot->added;
    versions.push_back(version);
  }
  for (std::size_t a = 0; a < snapshot.bots.size(); ++a) {
    if (snapshot.bots[a].name != name) continue;
    mine.push_back(static_cast<int>(a));
    // Runs over all bots, so other versions of the same name count as opponents too; only a
    // version against itself is left out.
    for (std::size_t b = 0; b < snapshot.bots.size(); ++b) {
      const PairTotals& pair = snapshot.table.totals.pairs[a][b];
      if (a == b || pair.games == 0) continue;
      against.push_back({{"label", snapshot.bots[a].label},
                         {"opponent", snapshot.bots[b].label},
                         {"games", pair.games},
                         {"wins", pair.wins},
                         {"draws", pair.draws},
                         {"losses", pair.games - pair.wins - pair.draws}});
    }
  }
  // Judged by the versions, not by the pairings, which are also empty for a bot that has met
  // nobody. The page is left untouched.
  if (versions.empty()) return false;
  // True at the first matching seat, so a game between two versions of this bot is listed once.
  auto plays = [&](const GameResult& game) {
    for (const SeatResult& seat : game.seats) {
      if (std::find(mine.begin(), mine.end(), seat.program) != mine.end()) return true;
    }
    return false;
  };
  // Fault and name must meet in the same seat: an opponent's fault does not put a game on this
  // list.
  auto faulted = [&](const GameResult& game) {
    for (const SeatResult& seat : game.seats) {
      if (std::find(mine.begin(), mine.end(), seat.program) != mine.end() &&
          seat.faults.Total() > 0) {
        return true;
      }
    }
    return false;
  };
  *page = {{"name", name},
           {"versions", versions},
           {"against", against},
           {"recent", RecentJson(snapshot, plays)},
           {"faults", RecentJson(snapshot, faulted)}};
  return true;
}

void SendJson(httplib::Response& response, const Json& body) {
  // Keeps a polling page from being shown an older answer out of a cache.
  response.set_header("Cache-Control", "no-store");
  // By default dump throws on a string that is not valid UTF-8; replace puts a substitution
  // character there, so one bad label cannot cost the whole answer.
  response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                       "application/json");
}

void SendError(httplib::Response& response, int status, const std::string& why) {
  response.status = status;
  response.set_content(why + "\n", "text/plain; charset=utf-8");
}

}  // namespace

// Returns 2 when the database cannot be read at the start, 1 when the port or the pipe fails, and
// 0 after serving.
int ServeLadder(const ServeOptions& options, Diagnostics& diagnostics) {
  // Read once and not used again: a database that cannot be opened is reported before a port is
  // taken.
  Snapshot first;
  std::string error;
  if (!Read(options.database, &first, &error)) {
    diagnostics.Error(error);
    return 2;
  }
  httplib::Server server;
  const std::string path = options.database;
  // Every change goes through the command line: anything but a read is refused.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    // Unhandled lets the routes below run, and the library sends HEAD through the Get routes as
    // well. Handled ends the request here.
    if (request.method == "GET" || request.method == "HEAD") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    SendError(response, 405, "read-only: the ladder changes through morvak_host ladder");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    // Nothing from the network, nothing but its own script, its reads of this server.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; script-src 'unsafe-inline'; style-src "
                        "'unsafe-inline'; connect-src 'self'");
    response.set_content(kLadderPage, "text/html; charset=utf-8");
  });
  server.Get("/api/standings", [path](const httplib::Request&, httplib::Response& response) {
    Snapshot snapshot;
    std::string why;
    // A failure now ends this request only; the server goes on, and the next request tries the
    // database again.
    if (!Read(path, &snapshot, &why)) return SendError(response, 503, why);
    SendJson(response, StandingsJson(snapshot));
  });
  server.Get("/api/bot", [path](const httplib::Request& request, httplib::Response& response) {
    Snapshot snapshot;
    std::string why;
    if (!Read(path, &snapshot, &why)) return SendError(response, 503, why);
    Json page;
    if (!BotJson(snapshot, request.get_param_value("name"), &page)) {
      return SendError(response, 404, "no such bot");
    }
    SendJson(response, page);
  });
  // Nine digits at most keep the number within a long of 32 bits, so stol below cannot throw.
  // Longer numbers match no route.
  server.Get(R"(/game/(\d{1,9}))",
             [path](const httplib::Request& request, httplib::Response& response) {
               Snapshot snapshot;
               std::string why;
               if (!Read(path, &snapshot, &why)) return SendError(response, 503, why);
               const long number = std::stol(request.matches[1].str());
               for (const GameResult& game : snapshot.stream.games) {
                 // Compares the game's own number, the one GameJson sends, not its position in the
                 // stream.
                 if (game.game != number) continue;
                 std::string page;
                 if (!ReplayPage(path, game.replayFile, &page)) {
                   return SendError(response, 404, "the replay cannot be read");
                 }
                 return response.set_content(page, "text/html; charset=utf-8");
               }
               SendError(response, 404, "no such game");
             });

  int port = options.port;
  if (port == 0) {
    // Gives the port the system picked, or a negative number on failure. Binding apart from
    // listening lets the real port be printed before serving starts.
    port = server.bind_to_any_port(options.address.c_str());
  } else if (!server.bind_to_port(options.address.c_str(), port)) {
    port = -1;
  }
  if (port < 0) {
    diagnostics.Error("cannot listen on " + options.address + " port " +
                      std::to_string(options.port));
    return 1;
  }
  // Must come before the handlers are installed, since OnStop writes to a descriptor that is -1
  // until now.
  if (pipe(stopPipe) != 0) {
    diagnostics.Error("cannot make a pipe");
    return 1;
  }
  // A client that hangs up in the middle of an answer then causes a failed write instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnStop);
  signal(SIGTERM, OnStop);
  signal(SIGHUP, OnStop);
  // server.stop() is not a call for a signal handler, so this thread waits for the byte and makes
  // it. A read broken off by a signal is tried again.
  std::thread stopper([&server] {
    char byte;
    while (read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    server.stop();
  });
  // A PostgreSQL URL can hold a password, so fixed words stand in for it. The flush by endl lets a
  // program reading through a pipe see the port at once.
  std::cout << "serving "
            << TerminalSafe(IsPostgresUrl(options.database) ? "the PostgreSQL ladder"
                                                            : options.database)
            << " at http://" << options.address << ":" << port << "/ (read-only; stop with Ctrl-C)"
            << std::endl;
  server.listen_after_bind();
  // Listening can also end without a signal. The stopper would then still wait in read and join
  // would hang; this byte wakes it. After a signal it is merely left unread.
  OnStop(0);
  stopper.join();
  return 0;
}

}  // namespace morvak::host
