// The loopback sync service answers as the protocol says: sign-in, the token
// guard and its knobs, revisions with continuity, 409 on a stale base, trees
// by revision and view, getdiffs that the engine's own repair can apply, the
// fault queue (faults instead of the work and after it), the code a test runs
// before and after a request, and the request log; it serves the client's
// web pages, and another service that reads its state file answers as it
// does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ie/sync/testing/FakeSyncService.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <httplib.h>
#pragma GCC diagnostic pop

#include "nodeset/Command.h"
#include "nodeset/Json.h"
#include "nodeset/Md5.h"
#include "nodeset/NodeSet.h"
#include "nodeset/testing/TestEngine.h"
#include "platform/testing/TempDir.h"

namespace tarvex::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records a non-fatal failure on text that is not JSON but still returns, so an expected reply
// written as a raw string shows up as a failed comparison and the test keeps running.
Json::Value Parse(std::string_view text) {
  Json::Value value;
  std::string error;
  if (!ParseJson(text, &value, &error)) ADD_FAILURE() << "not JSON: " << text;
  return value;
}

// An insert; a node without an address is a folder, named after its id.
Json::Value Insert(const std::string& nid, const std::string& pnid, const std::string& url = "") {
  Json::Value command;
  command["action"] = "insert";
  command["nid"] = nid;
  Json::Value& args = command["args"];
  // The root is inserted with an empty parent, and then no "pnid" key is written at all, rather
  // than an empty one.
  if (!pnid.empty()) args["pnid"] = pnid;
  args["ntype"] = url.empty() ? "folder" : "bookmark";
  // The name equals the id, so Shape, which prints names, prints ids: SmallTree reads back as "a
  // f{b c}".
  args["name"] = nid;
  if (!url.empty()) args["url"] = url;
  return command;
}

// Takes args by value and moves them in, so callers can pass a temporary from Parse or an empty
// object without copying it.
Json::Value Cmd(const std::string& action, const std::string& nid, Json::Value args) {
  Json::Value command;
  command["action"] = action;
  command["nid"] = nid;
  command["args"] = std::move(args);
  return command;
}

Json::Value List(std::initializer_list<Json::Value> items) {
  // Starts as an array value, so the result is a JSON array even for an empty list, the form that
  // command lists take in requests and replies.
  Json::Value list(Json::arrayValue);
  for (const Json::Value& item : items) list.append(item);
  return list;
}

// ROOT{a f{b c}}.
Json::Value SmallTree() {
  // ROOT is inserted first so that every later insert finds its parent; the other nodes follow
  // parent before child for the same reason.
  return List({Insert("ROOT", ""), Insert("a", "ROOT", "http://a/"), Insert("f", "ROOT"),
               Insert("b", "f", "http://b/"), Insert("c", "f", "http://c/")});
}

// The tree by names: a folder (or a node with children) shows them in braces.
std::string Shape(NodeSet& set, std::string_view id = "ROOT") {
  // ROOT itself is not printed, only its children in stored order; a folder prints braces even
  // when empty, so "f{}" and a bookmark "f" stay distinct.
  std::string out;
  for (const std::string& child : set.GetNode(id, false, false, true)->RawChildren()) {
    Node* node = set.GetNode(child, false, false, true);
    if (!out.empty()) out += " ";
    out += node->GetAttr("name");
    // Recurses with the child's id as the new root, giving nested braces: f with b and c yields
    // "f{b c}".
    if (node->IsFolder() || node->GetChildLength() > 0) out += "{" + Shape(set, child) + "}";
  }
  return out;
}

// replied stays false when httplib returns no result, as for a dropped connection or a timeout.
// json is left null when the body is not JSON, while body keeps the raw text so that faults with
// non-JSON bodies can still be compared.
struct Answer {
  bool replied = false;
  int http = 0;
  std::string body;
  Json::Value json;
};

class FakeSyncServiceTest : public ::testing::Test {
 protected:
  // client_ reads service_.BaseUrl() here, which works because service_ is declared before client_
  // and is therefore built first. The 2 s timeouts bound how long a dropped reply can hold a test.
  // "ann"/"secret" is the account that SignIn uses by default.
  FakeSyncServiceTest() : client_(service_.BaseUrl()) {
    client_.set_connection_timeout(2);
    client_.set_read_timeout(2);
    platform_.identities.clear();
    platform_.infoEnabled = false;
    service_.AddUser("ann", "secret");
  }

  // An empty token sends no auth headers, which lets the guard cases pass exactly the headers they
  // want to test.
  Answer Send(const std::string& path, const std::string& body, const std::string& token = "",
              httplib::Headers headers = {}) {
    return SendVia(client_, path, body, token, std::move(headers));
  }
  // Static, so a test can talk to a second service through that service's own client, as the
  // state-file test does.
  static Answer SendVia(httplib::Client& client, const std::string& path, const std::string& body,
                        const std::string& token = "", httplib::Headers headers = {}) {
    if (!token.empty()) {
      // The token goes into both headers because the guard only accepts a request whose two
      // headers are present and equal.
      headers.emplace("Authorization", token);
      headers.emplace("X-Tarvex-Auth", token);
    }
    httplib::Result result =
        client.Post(path.c_str(), headers, body, "application/json; charset=utf-8");
    Answer answer;
    // With no result, replied stays false and http stays 0, which is what the dropped-fault cases
    // expect.
    if (!result) return answer;
    answer.replied = true;
    answer.http = result->status;
    answer.body = result->body;
    std::string error;
    // A body that fails to parse leaves json null rather than partly filled, so tests compare such
    // replies through body.
    if (!ParseJson(answer.body, &answer.json, &error)) answer.json = Json::Value();
    return answer;
  }
  Answer SendJson(const std::string& path, const Json::Value& body, const std::string& token = "") {
    return Send(path, WriteCompactJson(body), token);
  }

  std::string SignIn(const std::string& user = "ann", const std::string& password = "secret") {
    return SignInVia(client_, user, password);
  }
  static std::string SignInVia(httplib::Client& client, const std::string& user,
                               const std::string& password) {
    Json::Value body;
    body["username"] = user;
    // The service is sent the md5 of the password, not the password itself. The lower-case digest
    // is the form that signs in.
    body["passwordhash"] = md5(password);
    std::string token =
        JsonText(SendVia(client, "/login/signtoken", WriteCompactJson(body)).json["auth"]);
    // A failed sign-in is recorded but the empty token is still returned. Later requests then
    // carry no auth headers and get 302.
    EXPECT_FALSE(token.empty());
    return token;
  }

  // {"baserev": base, "commands": commands}.
  static Json::Value Put(Json::Value base, Json::Value commands) {
    Json::Value body;
    // The base is kept as the caller's Json value, whether a string, a number or null; the tests
    // rely on each of these forms.
    body["baserev"] = std::move(base);
    body["commands"] = std::move(commands);
    return body;
  }

  std::string ServiceShape(const std::string& user = "ann") {
    std::string shape;
    // If the callback does not run, the result stays empty instead of showing a shape.
    service_.WithTree(user, [&](NodeSet& set) { shape = Shape(set); });
    return shape;
  }
  // The tree that a download reply's commands build.
  std::string ShapeOf(const Json::Value& commands) {
    // Builds a fresh set from the commands alone, so they must include the ROOT insert, because
    // Shape starts from "ROOT".
    NodeSet set;
    CommandSet(commands).Execute(set);
    return Shape(set);
  }

  TestEnginePlatform platform_;
  ScopedEngine engine_{EngineFlavor::Windows(), platform_};
  // Must stay declared before client_, whose initializer reads BaseUrl from this object.
  FakeSyncService service_;
  httplib::Client client_;
};

TEST_F(FakeSyncServiceTest, SignInMatchesTheLowerHexHashOfThePassword) {
  struct Case {
    std::string user, hash;
    bool signsIn;
  } cases[] = {
      {"ann", md5("secret"), true},
      {"ann", md5("Secret"), false},
      {"bob", md5("secret"), false},
      {"ann", "", false},
      {"ann", "5EF50BDFAEBA5BE9DABDC9804099A663", false},  // md5("secret") in upper case
  };
  // Each case gets HTTP 200; a refusal is reported only in the body, as status 1 with a fixed
  // message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.hash);
    Json::Value body;
    body["username"] = c.user;
    body["passwordhash"] = c.hash;
    Answer answer = SendJson("/login/signtoken", body);
    EXPECT_EQ(answer.http, 200);
    if (c.signsIn) {
      EXPECT_EQ(answer.json["status"], 0);
      EXPECT_FALSE(JsonText(answer.json["auth"]).empty());
    } else {
      EXPECT_EQ(answer.json, Parse(R"({"status":1,"message":"bad credentials"})"));
    }
  }
  // Each sign-in issues a new token, so two sign-ins by the same user act as two separate clients
  // elsewhere in the tests.
  EXPECT_NE(SignIn(), SignIn());
  // A body that is not JSON is answered with status 400 inside the JSON reply.
  EXPECT_EQ(Send("/login/signtoken", std::string("username=ann")).json["status"], 400);
}

TEST_F(FakeSyncServiceTest, TheGuardWantsBothHeadersEqualAndALiveToken) {
  std::string token = SignIn();
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 302},
      {"only Authorization", {{"Authorization", token}}, 302},
      {"only X-Tarvex-Auth", {{"X-Tarvex-Auth", token}}, 302},
      {"different values", {{"Authorization", token}, {"X-Tarvex-Auth", token + "x"}}, 302},
      {"unknown token", {{"Authorization", "nope"}, {"X-Tarvex-Auth", "nope"}}, 302},
      {"both", {{"Authorization", token}, {"X-Tarvex-Auth", token}}, 0},
  };
  // Each header case is tried on three paths from different groups, showing that the same guard
  // covers status, profiles and tabs. A refusal is HTTP 200 with 302 in the body.
  for (const Case& c : cases) {
    for (const char* path :
         {"/sync/bookmarks/status", "/user/profiles/getnames", "/cloud/tabs/read"}) {
      SCOPED_TRACE(std::string(c.what) + " " + path);
      Answer answer = Send(path, "{}", "", c.headers);
      EXPECT_EQ(answer.http, 200);
      EXPECT_EQ(answer.json["status"], c.status);
    }
  }

  // Revoking ends every token given so far; a new sign-in works again at once.
  service_.RevokeAllTokens();
  EXPECT_EQ(Send("/sync/bookmarks/status", "{}", token).json["status"], 302);
  token = SignIn();
  EXPECT_EQ(Send("/sync/bookmarks/status", "{}", token).json["status"], 0);

  // The countdown lets two more guarded requests pass, and the third is refused.
  service_.RevokeAfterRequests(2);
  EXPECT_EQ(Send("/sync/bookmarks/status", "{}", token).json["status"], 0);
  EXPECT_EQ(Send("/sync/bookmarks/status", "{}", token).json["status"], 0);
  EXPECT_EQ(Send("/sync/bookmarks/status", "{}", token).json["status"], 302);

  token = SignIn();
  // The next reply carries a new token under "auth". From then on the old token is refused, and
  // later replies carry no "auth".
  service_.RotateTokenOnNextReply();
  Answer rotated = Send("/sync/bookmarks/status", "{}", token);
  std::string next = JsonText(rotated.json["auth"]);
  EXPECT_EQ(rotated.json["status"], 0);
  EXPECT_FALSE(next.empty());
  EXPECT_NE(next, token);
  EXPECT_EQ(Send("/sync/bookmarks/status", "{}", token).json["status"], 302);
  Answer after = Send("/sync/bookmarks/status", "{}", next);
  EXPECT_EQ(after.json["status"], 0);
  EXPECT_FALSE(after.json.isMember("auth"));
}

TEST_F(FakeSyncServiceTest, PutChangesNeedsTheTopRevisionAndChangesAllOrNothing) {
  std::string token = SignIn();
  Json::Value upload;
  upload["commands"] = SmallTree();
  // An upload replaces the tree, and the top moves from "0" to "1".
  EXPECT_EQ(SendJson("/sync/bookmarks/upload", upload, token).json,
            Parse(R"({"status":0,"toprev":"1"})"));

  Json::Value rename = List({Cmd("update", "c", Parse(R"({"name":"c2"})"))});
  // Base "0" is stale once the top is "1", and a missing (null) base counts as stale too. Both get
  // 409 and leave the tree as it was.
  EXPECT_EQ(SendJson("/sync/bookmarks/putchanges", Put("0", rename), token).json,
            Parse(R"({"status":409})"));
  EXPECT_EQ(
      SendJson("/sync/bookmarks/putchanges", Put(Json::Value(), rename), token).json["status"],
      409);
  EXPECT_EQ(ServiceShape(), "a f{b c}");

  // The base as a number, as a download reply may carry it.
  EXPECT_EQ(SendJson("/sync/bookmarks/putchanges", Put(1, rename), token).json,
            Parse(R"({"status":0,"toprev":"2"})"));
  // A numeric base 1 matches the string top "1", so the rename lands and the top becomes "2".
  EXPECT_EQ(ServiceShape(), "a f{b c2}");

  // The first insert is valid, but the second names a parent "zz" that does not exist. The whole
  // put is refused with 400 and a message, d is not added, and the top stays "2".
  Json::Value halfBad = List({Insert("d", "f", "http://d/"), Insert("e", "zz", "http://e/")});
  Answer refused = SendJson("/sync/bookmarks/putchanges", Put("2", halfBad), token);
  EXPECT_EQ(refused.json["status"], 400);
  EXPECT_FALSE(JsonText(refused.json["message"]).empty());
  EXPECT_EQ(service_.TopRevision("ann"), "2");
  EXPECT_EQ(ServiceShape(), "a f{b c2}");

  // After the refusal, base "1" is still stale; only the true top "2" is accepted, and it moves
  // the top to "3".
  EXPECT_EQ(SendJson("/sync/bookmarks/putchanges", Put("1", rename), token).json["status"], 409);
  EXPECT_EQ(
      SendJson("/sync/bookmarks/putchanges", Put("2", List({Insert("d", "f", "http://d/")})), token)
          .json,
      Parse(R"({"status":0,"toprev":"3"})"));
  EXPECT_EQ(ServiceShape(), "a f{b c2 d}");
}

// Commands that build no tree (none, or only ones without an action, which
// are dropped) are refused by an upload and by a first put alike, and change
// nothing: the top revision still names a tree the history builds.
TEST_F(FakeSyncServiceTest, RequestsThatBuildNoTreeAreRefused) {
  std::string token = SignIn();
  // Three lists that build no tree: an empty array, a list holding one null, and a root insert
  // with no action.
  const Json::Value noTree[] = {Json::Value(Json::arrayValue), List({Json::Value()}),
                                Parse(R"([{"nid":"ROOT","args":{"ntype":"folder"}}])")};
  // Stays "(none)" when WithTreeAt does not run the callback, that is, when the top revision has
  // no tree to replay.
  auto topTree = [&] {
    std::string shape = "(none)";
    service_.WithTreeAt("ann", service_.TopRevision("ann"),
                        [&](NodeSet& set) { shape = Shape(set); });
    return shape;
  };
  for (const Json::Value& commands : noTree) {
    SCOPED_TRACE(WriteCompactJson(commands));
    // With no tree yet, each put from base "0" is refused with 400 and the top stays at "0".
    EXPECT_EQ(SendJson("/sync/bookmarks/putchanges", Put("0", commands), token).json["status"],
              400);
    EXPECT_EQ(service_.TopRevision("ann"), "0");
  }
  EXPECT_EQ(SendJson("/sync/bookmarks/putchanges", Put("0", SmallTree()), token).json,
            Parse(R"({"status":0,"toprev":"1"})"));
  // Once revision 1 exists, an upload of the same lists is refused too. Both the live tree and the
  // tree replayed at the top revision still read "a f{b c}".
  for (const Json::Value& commands : noTree) {
    SCOPED_TRACE(WriteCompactJson(commands));
    Json::Value upload;
    upload["commands"] = commands;
    Answer refused = SendJson("/sync/bookmarks/upload", upload, token);
    EXPECT_EQ(refused.json["status"], 400);
    EXPECT_FALSE(JsonText(refused.json["message"]).empty());
    EXPECT_EQ(service_.TopRevision("ann"), "1");
    EXPECT_EQ(ServiceShape(), "a f{b c}");
    EXPECT_EQ(topTree(), "a f{b c}");
  }
}

TEST_F(FakeSyncServiceTest, GetChangesIsContinuousUntilAnotherClientUploads) {
  // Two tokens for one user: "theirs" makes changes that "mine" later fetches.
  std::string mine = SignIn(), theirs = SignIn();
  Json::Value upload;
  upload["commands"] = SmallTree();
  SendJson("/sync/bookmarks/upload", upload, mine);
  Json::Value rename = List({Cmd("update", "a", Parse(R"({"name":"a2"})"))});
  Json::Value remove = List({Cmd("delete", "b", Json::Value(Json::objectValue))});
  SendJson("/sync/bookmarks/putchanges", Put("1", rename), theirs);
  SendJson("/sync/bookmarks/putchanges", Put("2", remove), theirs);

  // From base "1", the reply carries both later commands in the order they were put, joined into
  // one list, with toprev "3".
  Json::Value base;
  base["baserev"] = "1";
  Json::Value both = rename;
  both.append(remove[0]);
  Answer changes = SendJson("/sync/bookmarks/getchanges", base, mine);
  EXPECT_EQ(changes.json["status"], 0);
  EXPECT_EQ(changes.json["toprev"], "3");
  EXPECT_EQ(changes.json["continuous"], true);
  EXPECT_EQ(changes.json["commands"], both);
  base["baserev"] = "3";
  // A base equal to the top gives an empty command list that is still continuous.
  EXPECT_EQ(SendJson("/sync/bookmarks/getchanges", base, mine).json,
            Parse(R"({"status":0,"toprev":"3","continuous":true,"commands":[]})"));

  // A second upload replaces the tree and makes top "4". From base "3" the history is broken, so
  // the reply is not continuous, is marked substituted and carries no commands.
  SendJson("/sync/bookmarks/upload", upload, theirs);
  EXPECT_EQ(SendJson("/sync/bookmarks/getchanges", base, mine).json,
            Parse(R"({"status":0,"toprev":"4","continuous":false,"substituted":true})"));
  // The knob only changes the substituted flag. Base "99", past the top, is also answered as not
  // continuous.
  service_.SetGetChangesKnobs({.substituted = false});
  base["baserev"] = "99";
  EXPECT_EQ(SendJson("/sync/bookmarks/getchanges", base, mine).json,
            Parse(R"({"status":0,"toprev":"4","continuous":false,"substituted":false})"));

  // These knobs drop toprev and commands from the reply; from base "4", the top, only status and
  // continuous remain.
  service_.SetGetChangesKnobs({.omitTopRev = true, .omitCommands = true});
  base["baserev"] = "4";
  EXPECT_EQ(SendJson("/sync/bookmarks/getchanges", base, mine).json,
            Parse(R"({"status":0,"continuous":true})"));
}

TEST_F(FakeSyncServiceTest, DownloadGivesTheTreeAtARevisionOrOfAView) {
  std::string token = SignIn();
  // Before any tree exists, a download is answered with status 444.
  EXPECT_EQ(SendJson("/sync/bookmarks/download", Json::Value(Json::objectValue), token).json,
            Parse(R"({"status":444})"));
  // Seeding makes revision 1, which is why the following puts use bases "1" and "2".
  service_.SeedTree("ann", SmallTree());
  Json::Value rename = List({Cmd("update", "c", Parse(R"({"name":"c2"})"))});
  Json::Value remove = List({Cmd("delete", "b", Json::Value(Json::objectValue))});
  SendJson("/sync/bookmarks/putchanges", Put("1", rename), token);
  SendJson("/sync/bookmarks/putchanges", Put("2", remove), token);

  struct Case {
    std::string body, toprev, shape;
  } cases[] = {
      {R"({"depth":"all","rev":"1"})", "1", "a f{b c}"},
      {R"({"depth":"all","rev":"2"})", "2", "a f{b c2}"},
      {R"({})", "3", "a f{c2}"},
      {R"({"view":0})", "3", "a f{c2}"},
      {R"({"view":2})", "3", "f{b}"},
  };
  // Profile 2, named "work", has its own tree. A view picks that tree, while toprev still reports
  // the account's top "3".
  service_.SetProfile(
      "ann", "work", 2,
      List({Insert("ROOT", ""), Insert("f", "ROOT"), Insert("b", "f", "http://b/")}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer answer = Send("/sync/bookmarks/download", c.body, token);
    EXPECT_EQ(answer.json["status"], 0);
    EXPECT_EQ(answer.json["toprev"], c.toprev);
    EXPECT_EQ(ShapeOf(answer.json["commands"]), c.shape);
  }
  // A revision past the top is answered with status 444, as when there is no tree at all.
  EXPECT_EQ(Send("/sync/bookmarks/download", std::string(R"({"rev":"9"})"), token).json,
            Parse(R"({"status":444})"));
  EXPECT_EQ(Send("/user/profiles/getnames", "{}", token).json,
            Parse(R"({"status":0,"profiles":{"work":"2"}})"));
}

// The reply lists exactly the nodes that differ, in an order the client's
// own repair can apply: afterwards the client's tree is the service's.
TEST_F(FakeSyncServiceTest, GetDiffsListsTheDifferingNodesChildrenFirst) {
  std::string token = SignIn();
  service_.SeedTree("ann", SmallTree());
  NodeSet local;  // ROOT{a f{c (renamed) x}}: b missing, x extra
  CommandSet(List({Insert("ROOT", ""), Insert("a", "ROOT", "http://a/"), Insert("f", "ROOT"),
                   Insert("c", "f", "http://c/"), Insert("x", "f", "http://x/"),
                   Cmd("update", "c", Parse(R"({"name":"old"})"))}))
      .Execute(local);
  // Hashes must be computed before ProvideHashes, or the service has nothing current to compare
  // against.
  local.HashTree();
  Json::Value body;
  // The service fills each update with exactly these attributes plus "children".
  body["attrs"] = Parse(R"(["nid","url","name"])");
  body["nodeset"] = local.ProvideHashes();

  Answer diffs = SendJson("/sync/bookmarks/getdiffs", body, token);
  ASSERT_EQ(diffs.json["status"], 0);
  std::vector<std::string> ids;
  for (const Json::Value& update : diffs.json["updates"]) ids.push_back(JsonText(update["nid"]));
  // c (renamed) and b (missing) come before their parent f, and f before ROOT. a matches and is
  // left out, and the extra x appears only by its absence from f's children.
  EXPECT_THAT(ids, ElementsAre("c", "b", "f", "ROOT"));
  EXPECT_EQ(diffs.json["updates"][0], Parse(R"({"nid":"c","children":[],"name":"c",
                                                "url":"http://c/"})"));
  // f's children are given as the service has them, ["b","c"], so the repair drops x and restores
  // b.
  EXPECT_EQ(diffs.json["updates"][2]["children"], Parse(R"(["b","c"])"));

  // The rebase commands are built alongside the repair but are not used here.
  CommandSet repair, rebase;
  local.BuildRepairCommands(diffs.json, repair, rebase);
  local.Execute(repair);
  EXPECT_EQ(Shape(local), "a f{b c}");
  // The tree is hashed again after the repair, so the second getdiffs compares the repaired tree.
  // Its empty update list shows that the two trees agree.
  local.HashTree();
  body["nodeset"] = local.ProvideHashes();
  EXPECT_THAT(SendJson("/sync/bookmarks/getdiffs", body, token).json["updates"], IsEmpty());
}

TEST_F(FakeSyncServiceTest, AQueuedFaultIsServedOnceThenTheNormalAnswer) {
  std::string token = SignIn();
  const std::string path = "/sync/bookmarks/status";
  struct Case {
    const char* what;
    FakeFault fault;
    bool replied;
    int http;
    std::string body;
  } cases[] = {
      {"HTTP 500", FakeFault::Reply(500, "oops"), true, 500, "oops"},
      {"raw body", FakeFault::Reply(200, R"({"status":503,"backoff_delay":60})"), true, 200,
       R"({"status":503,"backoff_delay":60})"},
      {"dropped", FakeFault::Drop(), false, 0, ""},
      {"late normal", FakeFault::Late(60), true, 200, R"({"isreset":"false","status":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case queues one fault on the path, and the next request there consumes it.
    service_.QueueFault(path, c.fault);
    auto start = std::chrono::steady_clock::now();
    Answer faulted = Send(path, "{}", token);
    // The elapsed time must be at least the fault's delayMs, which is how the late case is seen to
    // wait before its normal reply.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.fault.delayMs));
    EXPECT_EQ(faulted.replied, c.replied);
    EXPECT_EQ(faulted.http, c.http);
    EXPECT_EQ(faulted.body, c.body);
    // Other paths are untouched, and the next request to the path is normal.
    EXPECT_EQ(Send("/user/profiles/getnames", "{}", token).json["status"], 0);
    // The late case's body was compared as text, in the key order the service writes. Here the
    // normal reply is compared as parsed JSON, so key order does not matter.
    EXPECT_EQ(Send(path, "{}", token).json, Parse(R"({"status":0,"isreset":"false"})"));
  }
  // A fault comes before the guard.
  service_.QueueFault(path, FakeFault::Reply(404, ""));
  // No token is sent and the reply is still the queued 404, so a fault is served ahead of the
  // guard's 302.
  EXPECT_EQ(Send(path, "{}").http, 404);
}

TEST_F(FakeSyncServiceTest, AFaultAfterTheAnswerKeepsTheWorkAndLosesTheReply) {
  std::string token = SignIn();
  Json::Value upload;
  upload["commands"] = SmallTree();
  SendJson("/sync/bookmarks/upload", upload, token);
  const std::string path = "/sync/bookmarks/putchanges";
  struct Case {
    const char* what;
    FakeFault fault;
    bool taken;
    bool replied;
    int http;
    std::string body;
  } cases[] = {
      {"dropped after the work", FakeFault::AfterAnswer(FakeFault::Drop()), true, false, 0, ""},
      {"HTTP 500 after the work", FakeFault::AfterAnswer(FakeFault::Reply(500, "oops")), true, true,
       500, "oops"},
      {"dropped instead of the work", FakeFault::Drop(), false, false, 0, ""},
      {"garbage instead of the work", FakeFault::Reply(200, "<html></html>"), false, true, 200,
       "<html></html>"},
  };
  // Each case renames c to a new name, c1 to c4, so a rename that was applied can be recognised in
  // the shape.
  int renames = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The base is read again in each round, because the cases that are taken advance the top.
    const std::string base = service_.TopRevision("ann");
    const std::string name = "c" + std::to_string(++renames);
    Json::Value args;
    args["name"] = name;
    service_.QueueFault(path, c.fault);
    Answer answer = SendJson(path, Put(base, List({Cmd("update", "c", args)})), token);
    EXPECT_EQ(answer.replied, c.replied);
    EXPECT_EQ(answer.http, c.http);
    EXPECT_EQ(answer.body, c.body);
    // A fault after the answer still moves the top, for example from "1" to "2". A fault instead
    // of the answer leaves the top at base.
    EXPECT_EQ(service_.TopRevision("ann"), c.taken ? std::to_string(std::stoi(base) + 1) : base);
    // c is the last child of f, so an applied rename shows as "c1}" and so on inside "f{b c1}".
    EXPECT_EQ(ServiceShape().find(name + "}") != std::string::npos, c.taken) << ServiceShape();
  }
}

TEST_F(FakeSyncServiceTest, HooksRunBeforeTheServiceLooksAndAfterItWorked) {
  std::string token = SignIn();
  Json::Value upload;
  upload["commands"] = SmallTree();
  SendJson("/sync/bookmarks/upload", upload, token);
  const std::string path = "/sync/bookmarks/putchanges";
  auto rename = [](const std::string& name) {
    Json::Value args;
    args["name"] = name;
    return List({Cmd("update", "c", args)});
  };

  // What runs before a held request may send requests of its own, which are
  // served first: the held put then names a base that is no longer the top.
  Json::Value nested;
  // The hook runs once, before the service looks at the next put. It uses its own client, since
  // client_ is still inside the held request.
  service_.BeforeNext(path, [&] {
    httplib::Client other(service_.BaseUrl());
    httplib::Headers headers{{"Authorization", token}, {"X-Tarvex-Auth", token}};
    httplib::Result result =
        other.Post(path.c_str(), headers, WriteCompactJson(Put("1", rename("first"))),
                   "application/json; charset=utf-8");
    if (result) nested = Parse(result->body);
  });
  // The nested put moved the top to "2", so the held put's base "1" is stale and gets 409.
  EXPECT_EQ(SendJson(path, Put("1", rename("second")), token).json, Parse(R"({"status":409})"));
  EXPECT_EQ(nested, Parse(R"({"status":0,"toprev":"2"})"));
  EXPECT_EQ(ServiceShape(), "a f{b first}");

  // What runs after a request sees the service's work done, before the reply.
  std::vector<std::string> seen;
  // Runs after every request, once the work is done and before the reply, so it sees the top the
  // request left behind.
  service_.AfterEach(
      [&](const std::string& p) { seen.push_back(p + " at " + service_.TopRevision("ann")); });
  EXPECT_EQ(SendJson(path, Put("2", rename("third")), token).json,
            Parse(R"({"status":0,"toprev":"3"})"));
  // The dropped put is still seen by the hook, at "3", because the drop replaced its work. After
  // the hook is cleared with an empty function, the fifth put is not recorded.
  service_.QueueFault(path, FakeFault::Drop());
  EXPECT_FALSE(SendJson(path, Put("3", rename("fourth")), token).replied);
  service_.AfterEach({});
  SendJson(path, Put("3", rename("fifth")), token);
  EXPECT_THAT(seen, ElementsAre(path + " at 3", path + " at 3"));
}

TEST_F(FakeSyncServiceTest, TheTreeAtARevisionIsReplayedFromTheHistory) {
  std::string token = SignIn();
  Json::Value upload;
  upload["commands"] = SmallTree();
  SendJson("/sync/bookmarks/upload", upload, token);
  SendJson("/sync/bookmarks/putchanges",
           Put("1", List({Cmd("update", "c", Parse(R"({"name":"c2"})"))})), token);
  auto shapeAt = [&](const std::string& revision) {
    // Tells apart a refusal that never ran the callback from one that ran it and still returned
    // false.
    std::string shape = "(not run)";
    if (!service_.WithTreeAt("ann", revision, [&](NodeSet& set) { shape = Shape(set); }))
      return std::string("(none)") + (shape == "(not run)" ? "" : " but ran");
    return shape;
  };
  EXPECT_EQ(shapeAt("1"), "a f{b c}");
  EXPECT_EQ(shapeAt("2"), "a f{b c2}");
  EXPECT_EQ(shapeAt("0"), "(none)");  // the empty tree before the upload
  // A revision past the top has no tree.
  EXPECT_EQ(shapeAt("9"), "(none)");
}

TEST_F(FakeSyncServiceTest, TheLogKeepsEveryRequestWithHeadersAndBody) {
  std::string token = SignIn();
  // Clears the sign-in from the log, so the log holds only the three requests below.
  service_.ClearRequests();
  // The header name is repeated with two values; the log keeps both, in order.
  Send("/sync/bookmarks/status", R"({"manual":true,"log":{"mid":"m1"}})", token,
       {{"X-Probe", "one"}, {"X-Probe", "two"}});
  Send("/cloud/tabs/write", "not json", token);
  // A GET with a query; it is checked below both in the log and in the sync-error list.
  ASSERT_TRUE(client_.Get("/syncerr.php?msg=a%20b&username=ann&client=ie1.3.5"));

  std::vector<LoggedRequest> log = service_.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/sync/bookmarks/status");
  // The lookup ignores case: "authorization" finds the Authorization header that was sent.
  EXPECT_EQ(log[0].Header("authorization"), token);
  EXPECT_EQ(log[0].Header("X-Tarvex-Auth"), token);
  EXPECT_EQ(log[0].Header("Content-Type"), "application/json; charset=utf-8");
  std::vector<std::string> probes;
  for (const auto& [name, value] : log[0].headers) {
    if (name == "X-Probe") probes.push_back(value);
    // Headers that httplib's server adds to each request by itself, such as REMOTE_ADDR, are kept
    // out of the log.
    EXPECT_NE(name, "REMOTE_ADDR");
  }
  EXPECT_THAT(probes, ElementsAre("one", "two"));
  EXPECT_EQ(log[0].json, Parse(R"({"manual":true,"log":{"mid":"m1"}})"));

  EXPECT_EQ(log[1].body, "not json");
  // A body that is not JSON is logged raw, with a null json.
  EXPECT_TRUE(log[1].json.isNull());
  EXPECT_EQ(log[2].method, "GET");
  EXPECT_EQ(log[2].path, "/syncerr.php");
  EXPECT_EQ(log[2].query, "msg=a%20b&username=ann&client=ie1.3.5");
  // The query is kept as sent, still percent-encoded.
  EXPECT_THAT(service_.SyncErrorQueries(), ElementsAre("msg=a%20b&username=ann&client=ie1.3.5"));
}

TEST_F(FakeSyncServiceTest, TabsAndTheVersionDocument) {
  std::string token = SignIn();
  // Two machine ids each write their own tab data.
  for (const char* mid : {"m1", "m2"}) {
    Json::Value write;
    write["mymid"] = mid;
    write["data"]["clientName"] = std::string("pc-") + mid;
    EXPECT_EQ(SendJson("/cloud/tabs/write", write, token).json, Parse(R"({"status":0})"));
  }
  // Reading as "m1" still returns every machine, including "m1" itself.
  Answer read = Send("/cloud/tabs/read", std::string(R"({"mymid":"m1"})"), token);
  EXPECT_EQ(read.json, Parse(R"({"status":0,"mids":{"m1":{"clientName":"pc-m1"},
                                                      "m2":{"clientName":"pc-m2"}}})"));
  // A write without "mymid" is refused with 400.
  EXPECT_EQ(Send("/cloud/tabs/write", std::string("{}"), token).json["status"], 400);

  // The version document is served by GET exactly as set.
  service_.SetVersionDocument(Parse(R"({"status":"0","latest-version":"1.4"})"));
  httplib::Result version = client_.Get("/clients/version/ie.json");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(Parse(version->body), Parse(R"({"status":"0","latest-version":"1.4"})"));
}

TEST_F(FakeSyncServiceTest, AnotherServiceThatReadsItsStateFileAnswersAsItDoes) {
  service_.AddUser("bob", "hunter2");
  std::string ann = SignIn();
  std::string bob = SignIn("bob", "hunter2");
  service_.SeedTree("ann", SmallTree());
  SendJson("/sync/bookmarks/putchanges",
           Put("1", List({Cmd("update", "c", Parse(R"({"name":"c2"})"))})), ann);
  // Bob's reset flag is saved with the state, so bob's status is compared on both services.
  service_.SetReset("bob", true);
  service_.SetProfile("ann", "work", 2,
                      List({Insert("ROOT", ""), Insert("b", "ROOT", "http://b/")}));
  Send("/cloud/tabs/write", R"({"mymid":"m1","data":{"clientName":"pc-m1"}})", ann);
  TempDir dir;
  // An empty string means the save succeeded; any other text is an error message.
  ASSERT_EQ(service_.SaveState(dir / "state.json"), "");

  FakeSyncService copy;
  // A missing file is not an error and leaves the new service with no users.
  EXPECT_EQ(copy.LoadState(dir / "missing.json"), "");  // a fresh service stays fresh
  EXPECT_THAT(copy.UserNames(), IsEmpty());
  ASSERT_EQ(copy.LoadState(dir / "state.json"), "");
  EXPECT_THAT(copy.UserNames(), ElementsAre("ann", "bob"));
  httplib::Client other(copy.BaseUrl());
  // Tokens are taken fresh on the copy instead of reusing the first service's.
  std::string annThere = SignInVia(other, "ann", "secret");
  std::string bobThere = SignInVia(other, "bob", "hunter2");

  struct Case {
    bool bob;
    std::string path, body;
  } cases[] = {
      {false, "/sync/bookmarks/status", "{}"},
      {true, "/sync/bookmarks/status", "{}"},
      {false, "/sync/bookmarks/download", "{}"},
      {false, "/sync/bookmarks/download", R"({"rev":"1"})"},
      {false, "/sync/bookmarks/download", R"({"view":2})"},
      {false, "/sync/bookmarks/getchanges", R"({"baserev":"1"})"},
      {false, "/user/profiles/getnames", "{}"},
      {false, "/cloud/tabs/read", R"({"mymid":"m2"})"},
      {true, "/sync/bookmarks/download", "{}"},
      // The revisions go on from the same top.
      {false, "/sync/bookmarks/putchanges",
       WriteCompactJson(Put("2", List({Insert("d", "ROOT", "http://d/")})))},
  };
  // Each request goes to both services. The first must pass the guard, and the copy must answer
  // the same JSON. The put is the last case, so both services move from top "2" to the same "3".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body + (c.bob ? " as bob" : ""));
    Answer here = Send(c.path, c.body, c.bob ? bob : ann);
    Answer there = SendVia(other, c.path, c.body, c.bob ? bobThere : annThere);
    EXPECT_NE(here.json["status"], 302);
    EXPECT_EQ(there.json, here.json);
  }
}

TEST_F(FakeSyncServiceTest, RestoreGoesBackToTheCheckpointWithItsTokens) {
  std::string ann = SignIn();
  service_.SeedTree("ann", SmallTree());
  // The checkpoint is taken after the seed, so restoring it brings back top "1" and this tree.
  const FakeSyncService::Checkpoint start = service_.Save();
  const Answer before = SendJson("/sync/bookmarks/download", Json::Value(Json::objectValue), ann);

  // Changes of every kind after the checkpoint.
  SendJson("/sync/bookmarks/putchanges", Put("1", List({Cmd("delete", "f", {})})), ann);
  service_.AddUser("bob", "hunter2");
  std::string later = SignIn();
  service_.QueueFault("/sync/bookmarks/status", FakeFault::Reply(500, "down"));
  // A countdown of 0 would refuse the next guarded request; restoring must clear it.
  service_.RevokeAfterRequests(0);

  // Restoring clears what came after the checkpoint: the log, the new user, the put, the new
  // token, the fault and the countdown.
  service_.Restore(start);
  EXPECT_THAT(service_.Requests(), IsEmpty());
  EXPECT_FALSE(service_.HasUser("bob"));
  EXPECT_EQ(service_.TopRevision("ann"), "1");
  // The token given before the checkpoint still works, one given after it
  // does not, and neither the fault nor the countdown is left.
  EXPECT_EQ(SendJson("/sync/bookmarks/status", Json::Value(Json::objectValue), later).json["status"],
            302);
  // A reply other than the queued 500 and other than 302 shows that the fault and the countdown
  // are both gone.
  const Answer status = SendJson("/sync/bookmarks/status", Json::Value(Json::objectValue), ann);
  EXPECT_EQ(status.http, 200);
  EXPECT_NE(status.json["status"], 302);
  // The download matches the one taken before the put, so the deleted f is back.
  EXPECT_EQ(SendJson("/sync/bookmarks/download", Json::Value(Json::objectValue), ann).json,
            before.json);
  // Runs from one checkpoint are alike: they are given the same tokens.
  EXPECT_EQ(SignIn(), later);
}

TEST_F(FakeSyncServiceTest, ThePagesTheClientOpensArePlainEscapedHtml) {
  struct Case {
    std::string path;
    const char* says;  // nullptr: no such page
  } cases[] = {
      {"/", "Tarvex: the sync service on this computer"},
      {"/msie/success/1.3.5", "Tarvex 1.3.5 keeps your Favorites in sync"},
      {"/msie/success/", "Tarvex keeps your Favorites in sync"},
      {"/msie/upgrade/1.4", "Tarvex 1.4 is installed"},
      {"/msie/upgrade/%3Cscript%3E%22&'", "Tarvex &lt;script&gt;&quot;&amp;&#39; is installed"},
      {"/wizard?_ua=ie&_lang=en", "Tarvex: set up"},
      {"/account", "Tarvex: your account"},
      {"/help", "Tarvex: help"},
      {"/support", "Tarvex: help"},
      {"/msie/other/1.3.5", nullptr},
      {"/accounts", nullptr},
  };
  // Each page is fetched with a plain GET.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    httplib::Result page = client_.Get(c.path.c_str());
    ASSERT_TRUE(page);
    // An unknown page is a 404, even for a near miss such as "/accounts" or another "/msie/" kind.
    if (!c.says) {
      EXPECT_EQ(page->status, 404);
      continue;
    }
    EXPECT_EQ(page->status, 200);
    // Every page that exists is HTML in UTF-8.
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(page->body, ::testing::HasSubstr(c.says));
    // No page contains a live "<script". A version decoded from "%3Cscript%3E" is printed as
    // "&lt;script&gt;", with quote, ampersand and apostrophe escaped as well.
    EXPECT_THAT(page->body, ::testing::Not(::testing::HasSubstr("<script")));
  }
}

}  // namespace
}  // namespace tarvex::testing
