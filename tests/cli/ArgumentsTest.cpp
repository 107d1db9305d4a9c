// quennet-cli's command line as people write it: GNU conventions, every
// mistake named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Arguments.h"

namespace quennet {
namespace {

// Builds an argv like the one main gets: the program name first and a null pointer last, which the
// count leaves out, so {"-h"} gives a count of 2 and three pointers. The words are taken by value
// because argv needs writable text. They are gone when Parse returns, so nothing read from args
// afterwards may point into them.
ArgumentsVerdict Parse(std::vector<std::string> words, Arguments& args, std::string& problem) {
    // Has to come before the pointers are taken: inserting moves the strings and would leave argv
    // pointing at the wrong text.
    words.insert(words.begin(), "quennet-cli");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return ParseArguments(static_cast<int>(words.size()), argv.data(), args, problem);
}

// The cases pin down that options may stand before or after the command, with their value after
// '=' or as the next word, and that "--" ends them, so "-X!1" can be an input and a later "--to"
// is just one word too many. In a cluster such as "-qz" only the unknown letter is named. The
// limits are tried from both sides: 32 folders at once pass, 33 and 0 do not.
TEST(Arguments, ConventionsAndMistakes) {
    using V = ArgumentsVerdict;
    const struct {
        std::vector<std::string> words;
        V verdict;
        // Compared as a whole, so the wording counts, and a case that is no mistake must leave it
        // empty.
        std::string problem;  // with kUsageError
    } cases[] = {
        {{"--service=http://h:1", "list", "X!1"}, V::kRun, ""},
        {{"list", "X!1", "--service", "http://h:1/"}, V::kRun, ""},
        {{"get", "--to=d", "--", "-X!1"}, V::kRun, ""},
        {{"-q", "get", "X!1", "--limit-rate=1.5M", "--parallel=4"}, V::kRun, ""},
        {{"--help", "list"}, V::kHelp, ""},
        {{"-h"}, V::kHelp, ""},
        {{"--version"}, V::kVersion, ""},
        {{"--bogus", "list", "X!1"}, V::kUsageError, "unknown option --bogus"},
        {{"list", "X!1", "--bogus=1"}, V::kUsageError, "unknown option --bogus"},
        {{"-x", "list", "X!1"}, V::kUsageError, "unknown option -x"},
        {{"-qz", "list", "X!1"}, V::kUsageError, "unknown option -z"},
        {{"get", "X!1", "--to"}, V::kUsageError, "--to needs a value"},
        {{"get", "X!1", "--parallel", "65"}, V::kUsageError, "--parallel takes a number from 1 to 64"},
        {{"get", "X!1", "--parallel", ""}, V::kUsageError, "--parallel takes a number from 1 to 64"},
        {{"list", "X!1", "--folders-at-once=32"}, V::kRun, ""},
        {{"get", "X!1", "--folders-at-once", "1"}, V::kRun, ""},
        {{"list", "X!1", "--folders-at-once", "33"}, V::kUsageError, "--folders-at-once takes a number from 1 to 32"},
        {{"list", "X!1", "--folders-at-once", "0"}, V::kUsageError, "--folders-at-once takes a number from 1 to 32"},
        {{"list", "X!1", "--folders-at-once", "4x"}, V::kUsageError, "--folders-at-once takes a number from 1 to 32"},
        {{"get", "X!1", "--limit-rate", "fast"}, V::kUsageError,
         "--limit-rate takes a speed in bytes a second, such as 200000, 500k or 2M"},
        {{"get", "X!1", "--existing", "Skip"}, V::kUsageError, "--existing takes numbered, skip or update"},
        {{"list", "X!1", "--limit-rate", "1k"}, V::kUsageError,
         "--to, --select, --parallel, --paced, --existing, --limit-rate, --keep-going, --inhibit, --ignore-free-space and --verify go with get"},
        {{"get", "X!1", "--keep-going"}, V::kRun, ""},
        {{"get", "X!1", "--ignore-free-space"}, V::kRun, ""},
        {{"list", "X!1", "--ignore-free-space"}, V::kUsageError,
         "--to, --select, --parallel, --paced, --existing, --limit-rate, --keep-going, --inhibit, --ignore-free-space and --verify go with get"},
        {{"list", "X!1", "--keep-going"}, V::kUsageError,
         "--to, --select, --parallel, --paced, --existing, --limit-rate, --keep-going, --inhibit, --ignore-free-space and --verify go with get"},
        {{"get", "--", "X!1", "--to", "d"}, V::kUsageError, "expected a command and a resid or address"},
        {{"fetch", "X!1"}, V::kUsageError, "unknown command fetch"},
        {{"--service", "ftp://h", "list", "X!1"}, V::kUsageError, "--service must be an http:// or https:// address"},
    };
    for (const auto& c : cases) {
        std::string line;
        // Joined only for the trace, so that a failure shows the command line it belongs to.
        for (const std::string& w : c.words) line += " " + w;
        SCOPED_TRACE(line);
        // Fresh for each case, so no value or message of an earlier command line can carry over.
        Arguments args;
        std::string problem;
        // EXPECT rather than ASSERT: one failing case does not keep the rest from running.
        EXPECT_EQ(Parse(c.words, args, problem), c.verdict);
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(Arguments, ValuesLandWhereTheyBelong) {
    Arguments args;
    std::string problem;
    // Mixes both ways of giving a value, on both sides of the command. If this parse fails the
    // checks below mean nothing, so it is an ASSERT and prints the problem.
    ASSERT_EQ(Parse({"-q", "--service=http://h:1///", "get", "--to=d", "--select", "a*", "--select=b*", "--limit-rate",
                     "2k", "--existing=update", "--", "-X!1"},
                    args, problem),
              ArgumentsVerdict::kRun)
        << problem;
    EXPECT_TRUE(args.quiet);
    // All three slashes at the end are dropped, not just one.
    EXPECT_EQ(args.service, "http://h:1");
    EXPECT_EQ(args.command, "get");
    // The leading '-' survives because the word comes after "--".
    EXPECT_EQ(args.input, "-X!1");
    EXPECT_EQ(args.destination, "d");
    // A repeated --select adds to the list in the order given instead of replacing the earlier
    // glob.
    EXPECT_EQ(args.globs, (std::vector<std::string>{"a*", "b*"}));
    // The k stands for 1024, so 2k is 2 * 1024 = 2048.
    EXPECT_EQ(args.limitRate, 2048u);
    EXPECT_EQ(args.existing, ExistingFiles::kUpdate);
}

TEST(Arguments, RatesAsCurlReadsThem) {
    const struct {
        const char* text;
        // 0 is the answer for text that is no rate, but also for "0", for "0.1", which is less
        // than one byte, and for "99999999999G", which is more than 64 bits hold. The result alone
        // does not tell these apart.
        uint64_t bytes;
    } cases[] = {
        {"200000", 200000}, {"500k", 512000},  {"500K", 512000},     {"1.5M", 1572864}, {"2m", 2097152},
        {"1G", 1073741824}, {".5k", 512},      {"0", 0},             {"0.1", 0},        {"", 0},
        {"k", 0},           {"5q", 0},         {"5kb", 0},           {"-5", 0},         {"+5", 0},
        {" 5", 0},          {"1e400", 0},      {"nan", 0},           {"inf", 0},        {"99999999999G", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseRate(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace quennet
