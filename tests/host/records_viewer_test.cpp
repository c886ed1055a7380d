// The viewer page refuses a malformed replay with one line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/records/viewer.h"

namespace morvak::host {
namespace {

// Each case breaks one accepted replay in a small way, so a refusal can be put down to that
// change. The good replay has to pass first, or refusals further down would prove nothing about
// the patches.
TEST(HostViewer, RefusesMalformedReplaysWithOneLine) {
  using nlohmann::ordered_json;
  // A cell is "." or a name such as "N0", whose number is a seat, and a row is cells parted by
  // spaces. The one move, [1, 0, 1], is x 1, y 0, amount 1: row 0 goes from "N0 ." to "N0 N0".
  // With no "format" key a turn carries its whole "board".
  const ordered_json good = ordered_json::parse(R"({
    "size": 2, "seed": 1, "rounds": 3,
    "seats": [{"name": "a", "command": "./a"}, {"name": "b", "command": "./b"}],
    "start": ["N0 .", ". N1"],
    "turns": [{"round": 1, "seat": 0, "moves": [[1, 0, 1]], "fault": null, "board": ["N0 N0", ". N1"]}],
    "standings": [{"seat": 0, "rank": 1, "cells": 2, "faults": 0, "status": "in"}]})");
  std::string page, error;
  ASSERT_TRUE(ViewerPage(good, &page, &error)) << error;
  EXPECT_NE(page.find("<!DOCTYPE html>"), std::string::npos);
  struct {
    // A null in the patch removes a key, so {"size": null} tests a missing size. Arrays are
    // replaced whole, not merged: {"turns": [{}]} leaves one empty turn, and a "fault": null
    // inside a turn stays a null. {"format": 2} alone keeps the good turn with its "board", which
    // then lacks "changes".
    const char* change;  // a JSON merge patch on the good replay
    // Only a part of the error, enough to tell which check refused the replay and, for most, which
    // field or turn it names.
    const char* message;
  } cases[] = {
      {R"({"size": null})", "has no \"size\""},
      {R"({"size": "2"})", "\"size\" is not a whole number"},
      {R"({"size": 2.5})", "not a whole number"},
      {R"({"size": 1e30})", "not a whole number"},
      {R"({"size": 0})", "out of range"},
      {R"({"size": 18446744073709551615})", "out of range"},
      {R"({"seats": {}})", "\"seats\" is not a list"},
      {R"({"seats": []})", "1 to 10 seats"},
      {R"({"seats": [1, 2]})", "seat 0 is not an object"},
      {R"({"seats": [{"name": 3}, {}]})", "seat 0 \"name\" is not a string"},
      {R"({"start": ["N0 ."]})", "\"start\" is not a list of 2 rows"},
      {R"({"start": ["N0 . .", ". N1"]})", "has 3 cells, not 2"},
      {R"({"start": ["N7 .", ". N1"]})", "not a cell of one of the seats"},
      {R"({"start": [3, ". N1"]})", "row 0 is not a string"},
      {R"({"turns": [{}]})", "turn 1 has no \"round\""},
      {R"({"turns": [{"seat": 0}]})", "turn 1 has no \"round\""},
      {R"({"turns": [{"round": 1, "seat": 5, "moves": [], "fault": null, "board": []}]})",
       "turn 1 \"seat\" is out of range"},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [[1, 0]], "fault": null, "board": []}]})",
       "not [x, y, amount]"},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [[9, 0, 1]], "fault": null, "board": []}]})",
       "move x is out of range"},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [], "fault": "x", "board": []}]})",
       "neither null nor an object"},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [], "fault": {}, "board": []}]})",
       "has no \"kind\""},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [], "fault": null}]})",
       "turn 1 has no \"board\""},
      {R"({"turns": [{"round": 1, "seat": 0, "moves": [], "fault": null, "board": ["x", "y"]}]})",
       "not a cell"},
      {R"({"turns": 7})", "\"turns\" is not a list"},
      {R"({"standings": [{"seat": 0}]})", "has no \"rank\""},
      {R"({"standings": 1})", "\"standings\" is not a list"},
      // The format that keeps only each turn's changed cells.
      {R"({"format": 3})", "\"format\" is out of range"},
      {R"({"format": 2})", "turn 1 has no \"changes\""},
      {R"({"format": 2, "turns": [{"round": 1, "seat": 0, "moves": [], "fault": null,
           "changes": [[0, 0]]}]})",
       "not [x, y, cell]"},
      {R"({"format": 2, "turns": [{"round": 1, "seat": 0, "moves": [], "fault": null,
           "changes": [[2, 0, "N0"]]}]})",
       "change x is out of range"},
      {R"({"format": 2, "turns": [{"round": 1, "seat": 0, "moves": [], "fault": null,
           "changes": [[1, 0, "N9"]]}]})",
       "change cell is not a cell of one of the seats"},
      {R"({"format": 2, "turns": [{"round": 1, "seat": 0, "moves": [], "fault": null,
           "changes": [[1, 0, 5]]}]})",
       "change cell is not a string"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, as merge_patch changes its object in place and the patches would
    // otherwise pile up.
    ordered_json replay = good;
    replay.merge_patch(ordered_json::parse(c.change));
    // The error is read only after a refusal. A wrongly accepted replay is recorded and the loop
    // goes on, so one run shows every failing case.
    if (ViewerPage(replay, &page, &error)) {
      ADD_FAILURE() << "accepted " << c.change;
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.change << ": " << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
  // Valid JSON whose top level is no object: a list, a number, null and a string. Just the refusal
  // matters here, not its words.
  for (const char* document : {"[]", "3", "null", "\"replay\""}) {
    EXPECT_FALSE(ViewerPage(ordered_json::parse(document), &page, &error)) << document;
  }
}

}  // namespace
}  // namespace morvak::host
