/*
 * Tests the command table. check_args compares a call's arguments with a command's typed schema.
 * dispatch looks a command up by exact name, checks its arguments, then runs it at once or on a
 * TaskRunner, and hands each outcome to an answer callback, even when the command throws. The file
 * also checks the program's own table from build_command_table, that raise_ticket keeps the
 * largest ticket under concurrent raises, and, through a whole bridge run, the order in which
 * at-once and task answers are written.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "test_support.h"

namespace qh {
namespace {

// One argument of each ArgType, and an action that returns its arguments unchanged, so only the
// schema check decides whether a call is accepted.
Command probe_command() {
    return {"probe",
            {{"name", ArgType::Text},
             {"note", ArgType::TextOrNull},
             {"count", ArgType::Integer},
             {"save", ArgType::Flag},
             {"params", ArgType::Object},
             {"files", ArgType::List}},
            Runs::AtOnce,
            [](App&, const Json& args) { return args; }};
}

Json valid_args() {
    // Satisfies every schema entry; each case then changes or removes a single key.
    return Json::parse(R"({"name":"a","note":"b","count":3,"save":false,"params":{},"files":[]})");
}

struct ArgCase {
    const char* label;
    const char* patch;  // merged into the valid arguments; null removes a key
    // A key erased after patching, or null to erase nothing.
    const char* missing;
    bool accepted;
    // Text the error message must contain, or null when no message is checked.
    const char* key_in_error;
};

TEST(CommandTableTest, ChecksArgumentsAgainstTheSchema) {
    const ArgCase cases[] = {
        {"all valid", "{}", nullptr, true, nullptr},
        {"unlisted keys are ignored", R"({"local":true,"extra":[1]})", nullptr, true, nullptr},
        {"text or null may be null", R"({"note":null})", nullptr, true, nullptr},
        {"text or null may be absent", "{}", "note", true, nullptr},
        {"zero is an integer", R"({"count":0})", nullptr, true, nullptr},
        {"missing text", "{}", "name", false, "name"},
        {"missing integer", "{}", "count", false, "count"},
        {"missing flag", "{}", "save", false, "save"},
        {"text given a number", R"({"name":5})", nullptr, false, "name"},
        {"text given null", R"({"name":null})", nullptr, false, "name"},
        {"text or null given a flag", R"({"note":true})", nullptr, false, "note"},
        {"negative integer", R"({"count":-1})", nullptr, false, "count"},
        {"integer with a fraction", R"({"count":1.5})", nullptr, false, "count"},
        {"integer given text", R"({"count":"3"})", nullptr, false, "count"},
        {"flag given a number", R"({"save":1})", nullptr, false, "save"},
        {"object given a list", R"({"params":[]})", nullptr, false, "params"},
        {"list given an object", R"({"files":{}})", nullptr, false, "files"},
    };
    const Command command = probe_command();
    for (const ArgCase& c : cases) {
        Json args = valid_args();
        // Json::update overwrites top-level keys with the patch's values, so {"note":null} sets
        // note to null rather than removing it; keys are removed only through missing.
        args.update(Json::parse(c.patch));
        if (c.missing) args.erase(c.missing);
        auto problem = check_args(command, args);
        // An empty optional means accepted; otherwise it holds the error text.
        EXPECT_EQ(!problem.has_value(), c.accepted) << c.label;
        if (problem && c.key_in_error) {
            EXPECT_NE(problem->find(c.key_in_error), std::string::npos) << c.label << ": " << *problem;
            // Each error names both the offending key and the command, here "probe".
            EXPECT_NE(problem->find("probe"), std::string::npos) << c.label << ": " << *problem;
        }
    }
}

TEST(CommandTableTest, RejectsBeforeTheCommandRuns) {
    CommandTable table;
    std::atomic<int> runs{0};
    // The action counts its runs, so the test can show that rejected calls never reach it.
    add_command(table, {"count_me", {{"x", ArgType::Integer}}, Runs::AtOnce, [&](App&, const Json&) {
                            ++runs;
                            return Json(nullptr);
                        }});
    App app;
    TaskRunner tasks;
    Answer answer;
    // answer is read right after dispatch returns, so a rejected AtOnce call is answered before
    // dispatch returns.
    dispatch(app, table, tasks, "count_me", Json::parse(R"({"x":"1"})"), [&](Answer a) { answer = a; });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(runs, 0);

    // Names match exactly: another case is another (unknown) name.
    dispatch(app, table, tasks, "Count_Me", Json::parse(R"({"x":1})"), [&](Answer a) { answer = a; });
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.error.find("Unknown command"), std::string::npos);
    EXPECT_EQ(runs, 0);
}

TEST(CommandTableTest, ThrowingCommandsStillAnswer) {
    CommandTable table;
    // "fails" runs as a Task and throws CommandError, whose text becomes the error unchanged.
    // "breaks" runs at once and throws an int rather than an exception, and it must still produce
    // a non-empty error.
    add_command(table, {"fails", {}, Runs::Task, [](App&, const Json&) -> Json { throw CommandError("No luck."); }});
    add_command(table, {"breaks", {}, Runs::AtOnce, [](App&, const Json&) -> Json { throw 42; }});
    App app;
    TaskRunner tasks;
    Answer task_answer, at_once_answer;
    dispatch(app, table, tasks, "fails", Json::object(), [&](Answer a) { task_answer = a; });
    dispatch(app, table, tasks, "breaks", nullptr, [&](Answer a) { at_once_answer = a; });
    // Blocks until the task has answered, so task_answer is set before it is checked.
    tasks.wait_idle();
    EXPECT_FALSE(task_answer.ok);
    EXPECT_EQ(task_answer.error, "No luck.");
    EXPECT_FALSE(at_once_answer.ok);
    EXPECT_FALSE(at_once_answer.error.empty());
}

TEST(CommandTableTest, ProgramTableAnswersUpdateSupportedAndDeclinesBiometrics) {
    const CommandTable table = build_command_table();
    App app;
    TaskRunner tasks;
    Answer answer;
    dispatch(app, table, tasks, "update_supported", nullptr, [&](Answer a) { answer = a; });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, Json(true));
    for (const char* name : {"plugin:biometric|status", "plugin:biometric|authenticate"}) {
        dispatch(app, table, tasks, name, Json::object(), [&](Answer a) { answer = a; });
        EXPECT_FALSE(answer.ok) << name;
    }
    // Declining the biometric commands leaves the ticket at 0 and opens no connection.
    EXPECT_EQ(app.session.latest_ticket.load(), 0u);
    EXPECT_FALSE(current_connection(app.session).has_value());
}

TEST(SessionTest, TicketsOnlyGoUpUnderConcurrentRaises) {
    Session session;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t raises i*4+t for i below 5000, so together the threads give every value
            // from 0 to 19999. The final value 4999*4+3 = 19999 holds only if a smaller raise
            // never replaces a larger one.
            for (std::uint64_t i = 0; i < 5000; ++i) raise_ticket(session, i * 4 + t);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(session.latest_ticket.load(), 4999u * 4 + 3);
    // Raising with the smaller value 3 leaves the ticket unchanged and returns the current 19999.
    EXPECT_EQ(raise_ticket(session, 3), 4999u * 4 + 3);
}

TEST(QhBridgeTest, AnswersAtOnceCommandsInOrderAndTasksAsTheyFinish) {
    // Feeds these lines to the bridge with the test commands turned on.
    auto lines = test::run_bridge(
        R"({"id":"slow","cmd":"test_wait","args":{"ms":400}})"
        "\n"
        R"({"id":"fast","cmd":"test_wait","args":{"ms":20}})"
        "\n"
        R"({"id":1,"cmd":"update_supported"})"
        "\n"
        R"({"id":2,"cmd":"plugin:biometric|status","args":{}})"
        "\n"
        R"({"id":3,"cmd":"test_wait","args":{"ms":-5}})"
        "\n"
        "not json\n",
        "--with-test-commands");
    ASSERT_EQ(lines.size(), 6u);
    std::vector<Json> ids;
    for (auto& line : lines) ids.push_back(line["id"]);
    // At-once answers (and rejections) come first, in order; then the tasks, quickest first.
    EXPECT_EQ(ids, (std::vector<Json>{1, 2, 3, nullptr, "fast", "slow"}));
    EXPECT_EQ(lines[0]["ok"], true);
    EXPECT_TRUE(lines[1].contains("err"));
    EXPECT_TRUE(lines[2].contains("err"));
    // test_wait answers with the number of milliseconds it waited.
    EXPECT_EQ(lines[4]["ok"], 20);
    EXPECT_EQ(lines[5]["ok"], 400);
}

}  // namespace
}  // namespace qh
