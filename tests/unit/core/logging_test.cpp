/*
 * Exercises the logging module end to end. Secret redaction is tested as a pure function, and the
 * JSON line formatter on its own. The configured pipeline writes each record to stderr and, when a
 * folder is given, to corvalane.log with size-based rotation. Configuration and the rotation
 * threshold are global state shared by the tests, so the fixture's TearDown resets both after each
 * test. Stderr is captured around the logging calls so its text can be compared with the file.
 */
#include "core/logging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "support/files.hpp"

namespace corvalane::logging {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes and splits it on newlines; a missing file yields an empty list
// because the stream fails at once.
std::vector<std::string> read_lines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// parse throws on anything but one JSON value per line, so a torn or merged line fails the test;
// only the message members are returned, in file order.
std::vector<std::string> messages_in(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& line : read_lines(p)) out.push_back(nlohmann::ordered_json::parse(line)["message"]);
    return out;
}

class LoggingTest : public ::testing::Test {
protected:
    void TearDown() override {
        configure_logging(std::nullopt, "CRITICAL");  // releases the file handler
        set_rotation_threshold_for_testing(ROTATION_MAX_BYTES);
    }
    testsupport::TempDir dir_;
    // Initialised from dir_, which is declared first and therefore constructed first; swapping the
    // two members would read a TempDir not yet built.
    fs::path tmp_ = dir_.path;
};

TEST(RedactSecrets, ReplacesValuesAndKeepsTheRest) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The cases pin the rule. A value after a sensitive key and = or : (spaces and quotes allowed)
    // is replaced up to a delimiter such as a comma, space or quote. Key case and _, - or no
    // separator do not matter, and a prefix like new_ or x_ still matches. An empty value, a key
    // followed by prose, a dotted key, and Authorization with a non-Bearer scheme or no token are
    // left alone.
    const Case cases[] = {
        {"password=hunter2, user=alice", "password=[REDACTED], user=alice"},
        {R"({"password": "hunter2", "user": "alice"})", R"({"password": "[REDACTED]", "user": "alice"})"},
        {"new_Password : s3cret next", "new_Password : [REDACTED] next"},
        {"password=   spaced", "password=   [REDACTED]"},
        {"password=   ", "password=   "},
        {"password=,rest", "password=,rest"},
        {"password is hunter2", "password is hunter2"},
        {"Authorization: Bearer abc.def", "Authorization: [REDACTED]"},
        {"authorization=bearer\tabc", "authorization=[REDACTED]"},
        {"Authorization: Basic abc", "Authorization: Basic abc"},
        {"Authorization: Bearer", "Authorization: Bearer"},
        {"session_token=abc", "session_token=[REDACTED]"},
        {"SESSION-TOKEN=abc", "SESSION-TOKEN=[REDACTED]"},
        {"sessiontoken: abc", "sessiontoken: [REDACTED]"},
        {"session.token=abc", "session.token=abc"},
        {"pairing_code=123456", "pairing_code=[REDACTED]"},
        {"Pairing-Code=123456", "Pairing-Code=[REDACTED]"},
        {"pairingcode=123456", "pairingcode=[REDACTED]"},
        {"SECRET_KEY=xyz", "SECRET_KEY=[REDACTED]"},
        {"secret-key=xyz secretkey=abc", "secret-key=[REDACTED] secretkey=[REDACTED]"},
        {"csrf_token=t1 csrf-token=t2 CSRFTOKEN=t3",
         "csrf_token=[REDACTED] csrf-token=[REDACTED] CSRFTOKEN=[REDACTED]"},
        {"x_csrf_token\"=\"abc\"", "x_csrf_token\"=\"[REDACTED]\""},
        {"password=caf\xc3\xa9\xc2\xa0tail", "password=[REDACTED]\xc2\xa0tail"},
        {"nothing to hide", "nothing to hide"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

TEST(JsonFormatterTest, MembersInOrderWithEscapesAndExtras) {
    LogRecord r;
    r.created = std::chrono::system_clock::now();
    r.level = Level::WARNING;
    r.logger = "corvalane.web";
    r.message = "caf\xc3\xa9 \xf0\x9f\x8e\xb5 \"q\"";
    std::string line = JsonFormatter{}.format(r);
    auto obj = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
    // Without exc_info or extras, exactly these four members appear, in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "logger", "message"}));
    // YYYY-MM-DDTHH:MM:SS+hhmm
    const std::string time = obj["time"];
    // Each 'd' position must hold a digit and the offset sign may be + or -, so the check holds in
    // any time zone.
    const std::string shape = "dddd-dd-ddTdd:dd:dd+dddd";
    ASSERT_EQ(time.size(), shape.size()) << time;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd')
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(time[i]))) << time;
        else if (shape[i] == '+')
            EXPECT_TRUE(time[i] == '+' || time[i] == '-') << time;
        else
            EXPECT_EQ(time[i], shape[i]) << time;
    }
    // The raw text is searched as well because member order, the single space after each colon and
    // comma, and the escaping belong to the serialised line, and parsing discards them.
    EXPECT_NE(line.find(R"("level": "WARNING", "logger": "corvalane.web", )"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("message": "caf\u00e9 \ud83c\udfb5 \"q\""})"), std::string::npos) << line;

    r.exc_info = "Traceback: boom";
    // An extra named like a built-in member replaces that member's value in place, so level stays
    // second, while a new name is appended after exc_info.
    r.extra_fields = {{"request_id", 7}, {"level", "CUSTOM"}};
    obj = nlohmann::ordered_json::parse(JsonFormatter{}.format(r));
    keys.clear();
    for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "logger", "message", "exc_info", "request_id"}));
    EXPECT_EQ(obj["level"], "CUSTOM");
    EXPECT_EQ(obj["exc_info"], "Traceback: boom");
}

TEST_F(LoggingTest, ConfiguringTwiceWritesEachRecordOnce) {
    configure_logging(tmp_ / "logs", "INFO");
    // The second call, with the level in lower case, replaces the first configuration; a second
    // file handler would make every record appear twice.
    configure_logging(tmp_ / "logs", "info");
    auto log = get_logger("cli");
    EXPECT_EQ(log.name(), "corvalane.cli");
    testing::internal::CaptureStderr();
    // Below the INFO threshold, so it reaches neither output.
    log.debug("hidden");
    log.info("first password=abc");
    // The second argument becomes exc_info, which is redacted just like the message.
    log.error("second", std::string("trace secret_key=zzz"));
    std::string console = testing::internal::GetCapturedStderr();

    auto lines = read_lines(tmp_ / "logs" / "corvalane.log");
    ASSERT_EQ(lines.size(), 2u);
    auto first = nlohmann::ordered_json::parse(lines[0]);
    // No exc_info member is written when none was given, hence four members.
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(first["message"], "first password=[REDACTED]");
    EXPECT_EQ(first["logger"], "corvalane.cli");
    auto second = nlohmann::ordered_json::parse(lines[1]);
    EXPECT_EQ(second["level"], "ERROR");
    EXPECT_EQ(second["exc_info"], "trace secret_key=[REDACTED]");
    // The console receives exactly the lines written to the file, in the same order.
    EXPECT_EQ(console, lines[0] + "\n" + lines[1] + "\n");
}

TEST_F(LoggingTest, ConsoleOnlyAndLevelsAndForeignLoggers) {
    configure_logging(std::nullopt, "warning");
    // Without a folder nothing at all is written to disk.
    EXPECT_TRUE(fs::is_empty(tmp_));
    testing::internal::CaptureStderr();
    get_logger("web").info("dropped");
    get_logger("web").warning("kept");
    // A logger built directly under a name outside the corvalane prefix is not emitted even at
    // critical level, while get_logger adds the prefix and so is emitted.
    Logger("httplib").critical("not ours");
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("dropped"), std::string::npos);
    EXPECT_EQ(console.find("not ours"), std::string::npos);
    EXPECT_NE(console.find(R"("message": "kept")"), std::string::npos);
    // enabled reflects the threshold set by the last configure_logging.
    EXPECT_FALSE(get_logger("web").enabled(Level::INFO));
    EXPECT_TRUE(get_logger("web").enabled(Level::ERROR));
}

TEST_F(LoggingTest, UnknownLevelIsRefusedByName) {
    try {
        configure_logging(tmp_ / "logs", "VERBOSE");
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("VERBOSE"), std::string::npos) << e.what();
    }
    // The level is rejected before the folder is made, so the refused call leaves nothing on disk.
    EXPECT_FALSE(fs::exists(tmp_ / "logs"));
}

TEST_F(LoggingTest, RefusedLogPathCreatesNothingButKeepsTheConsole) {
    fs::create_directories(tmp_ / "real");
    // A symlinked ancestor of the log folder is refused, and the error names the link itself
    // rather than the full log path.
    fs::create_directory_symlink(tmp_ / "real", tmp_ / "link");
    try {
        configure_logging(tmp_ / "link" / "logs", "INFO");
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "Refusing a linked app storage path: " + (tmp_ / "link").string());
    }
    EXPECT_FALSE(fs::exists(tmp_ / "real" / "logs"));
    testing::internal::CaptureStderr();
    // After the refusal the console handler still delivers records.
    get_logger("cli").info("still here");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("still here"), std::string::npos);

    fs::create_directories(tmp_ / "logs");
    // An old rotated generation with a second hard link is refused too, and this check runs before
    // the live log file is created.
    std::ofstream(tmp_ / "logs" / "corvalane.log.3") << "old\n";
    fs::create_hard_link(tmp_ / "logs" / "corvalane.log.3", tmp_ / "copy");
    try {
        configure_logging(tmp_ / "logs", "INFO");
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Refusing a hard-linked app storage file: " + (tmp_ / "logs" / "corvalane.log.3").string());
    }
    EXPECT_FALSE(fs::exists(tmp_ / "logs" / "corvalane.log"));
}

TEST_F(LoggingTest, RotationKeepsFiveGenerations) {
    const fs::path logs = tmp_ / "logs";
    configure_logging(logs, "INFO");
    auto log = get_logger("cli");
    testing::internal::CaptureStderr();
    log.info("record 01");
    testing::internal::GetCapturedStderr();
    // One line's length in bytes; every record here has the same length because the time format
    // and the two-digit message width are fixed.
    const size_t line_len = fs::file_size(logs / "corvalane.log");
    // Two lines fit; the third would reach the threshold exactly and rotates first.
    set_rotation_threshold_for_testing(3 * line_len);
    testing::internal::CaptureStderr();
    char msg[32];
    for (int i = 2; i <= 20; ++i) {
        std::snprintf(msg, sizeof msg, "record %02d", i);
        log.info(msg);
    }
    testing::internal::GetCapturedStderr();

    // Trace: the file starts with record 01 and 02 makes two lines. Record 03 would bring the size
    // to exactly the threshold, so the file rotates first and 03 opens a new file. Records
    // therefore land in pairs 01-02, 03-04, … 19-20, and generation g holds records 19-2g and
    // 20-2g.
    EXPECT_EQ(messages_in(logs / "corvalane.log"), (std::vector<std::string>{"record 19", "record 20"}));
    for (int g = 1; g <= 5; ++g) {
        std::vector<std::string> expected;
        for (int k = 0; k < 2; ++k) {
            std::snprintf(msg, sizeof msg, "record %02d", 19 - 2 * g + k);
            expected.push_back(msg);
        }
        EXPECT_EQ(messages_in(logs / ("corvalane.log." + std::to_string(g))), expected) << g;
    }
    // Only five generations are kept: pairs 01 through 08 were pushed past .5 and deleted, so the
    // folder holds the live file plus .1 to .5.
    EXPECT_FALSE(fs::exists(logs / "corvalane.log.6"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(logs)) ++entries;
    EXPECT_EQ(entries, 6u);
}

TEST_F(LoggingTest, FailedRotationLosesOnlyThatRecord) {
    const fs::path logs = tmp_ / "logs";
    configure_logging(logs, "INFO");
    // A one-byte threshold makes any write to a non-empty live file rotate first.
    set_rotation_threshold_for_testing(1);
    // The oldest generation is a folder with content, which the rotation cannot remove.
    std::ofstream(logs / "corvalane.log.4") << "old\n";
    fs::create_directories(logs / "corvalane.log.5" / "blocker");
    testing::internal::CaptureStderr();
    // 'one' lands in the empty live file. 'two' needs a rotation, which fails on the folder at .5,
    // so a logging error goes to stderr and 'two' reaches only the console.
    get_logger("cli").info("one");
    get_logger("cli").info("two");
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Logging error"), std::string::npos) << console;
    EXPECT_NE(console.find(R"("message": "two")"), std::string::npos);
    set_rotation_threshold_for_testing(ROTATION_MAX_BYTES);
    fs::remove_all(logs / "corvalane.log.5");
    testing::internal::CaptureStderr();
    get_logger("cli").info("three");
    testing::internal::GetCapturedStderr();
    // The failed rotation left the live file in place, so after the blocker is removed the next
    // record is appended after 'one'.
    EXPECT_EQ(messages_in(logs / "corvalane.log"), (std::vector<std::string>{"one", "three"}));
}

TEST_F(LoggingTest, LinesFromManyThreadsNeverInterleave) {
    configure_logging(tmp_ / "logs", "INFO");
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            auto log = get_logger("mcp");
            // Four threads share one file handler and write 200 lines each.
            for (int i = 0; i < 200; ++i) log.info("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    testing::internal::GetCapturedStderr();
    auto lines = read_lines(tmp_ / "logs" / "corvalane.log");
    ASSERT_EQ(lines.size(), 800u);
    // Every one of the 800 lines parsing as JSON shows that no two writes were interleaved or cut.
    for (const auto& line : lines) EXPECT_NO_THROW(nlohmann::ordered_json::parse(line)) << line;
}

}  // namespace
}  // namespace corvalane::logging
