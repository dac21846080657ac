/*
 * Checks how parameter records are read from YAML text and from files, chiefly by comparing whole
 * Config values or complete error messages. Text goes through UTF-8 decoding, parsing and then
 * validation, and the wording of a failure shows which stage refused it: read faults, parse faults
 * and broken parameter rules look different. The lenient reading skips unknown keys and takes
 * non-finite numbers, while the strict one refuses both. File tests work in a directory of their
 * own and add the faults of opening and reading a path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ovik/siso_config.hpp"
#include "core/parameter_file/yaml_record.hpp"
#include "ovik/parameter_file.hpp"

namespace ovik::siso {
namespace {

using namespace std::string_view_literals;

// Starts the message of text that was decoded but does not form a parameter record. A record that
// parses and then breaks a rule, such as the range of eta, is reported without this prefix.
constexpr std::string_view kParseFailure = "YAML 错误: YAML 解析失败: ";
constexpr std::string_view kReadFailure = "YAML 错误: 无法读取 YAML 文件: ";

// Expected records are written as changes to the defaults, so a case also checks that the fields
// it does not mention were left alone.
Config with(auto change) {
    Config config = default_parameters();
    change(config);
    return config;
}

// Returns a marker when the text loads, so that an unexpected success appears as a readable
// mismatch and error() is not called on a result without an error.
std::string failure_of(std::string_view text) {
    const auto result = config_from_yaml_text(text);
    if (result) return "(loaded)";
    return result.error().message();
}

TEST(SisoYamlText, LoadsWhatTheDocumentSetsAndDefaultsTheRest) {
    struct Case {
        // Some texts have no final newline on purpose: the end of input has to close a scalar, a
        // flow mapping or a bare document marker as well.
        std::string_view text;
        Config expected;
    };
    // The file spells some keys unlike the members: L_y, L_u and lambda_ for l_y, l_u and lambda.
    // A bare document marker gives the defaults, and a null bound means no bound. Hexadecimal is
    // accepted for an order, so 0x10 is 16, and a leading byte order mark is skipped.
    const Case cases[] = {
        {"eta: 0.5\n", with([](Config& c) { c.eta = 0.5; })},
        // Keys are case-sensitive and spelled as in the file format; near misses are skipped.
        {"lambda: 0.5\nl_y: 2\nl_u: 3\nETA: 0.1\n", default_parameters()},
        {"---\n", default_parameters()},
        {"---", default_parameters()},
        {"u_min: null\n", default_parameters()},
        {"u_min: ~\nu_max: NULL\n", default_parameters()},
        {"u_min:\nu_max: Null\n", default_parameters()},
        {"u_min: 1\nu_max: 1\n", with([](Config& c) { c.u_min = 1.0; c.u_max = 1.0; })},
        // Pseudo-order rules belong to the controllers, not to the file.
        {"L_y: 3\nL_u: 0\n", with([](Config& c) { c.l_y = 3; c.l_u = 0; })},
        {"eta: 2\nrho: 1\nL_u: 0x10\n", with([](Config& c) { c.eta = 2.0; c.rho = 1.0; c.l_u = 16; })},
        {"\"eta\": 0.25\n'mu': 3\n", with([](Config& c) { c.eta = 0.25; c.mu = 3.0; })},
        {"{eta: 0.75, u0: -1}", with([](Config& c) { c.eta = 0.75; c.u0 = -1.0; })},
        {"eta: 1.5\nmu: 2\nrho: 0.3\nlambda_: 0.04\neps: 1.0e-6\nL_y: 2\nL_u: 3\n"
         "initial_phi: -0.25\nu0: 1\nu_min: -10\nu_max: 10.5\n",
         with([](Config& c) {
             c.eta = 1.5;
             c.mu = 2.0;
             c.rho = 0.3;
             c.lambda = 0.04;
             c.eps = 1.0e-6;
             c.l_y = 2;
             c.l_u = 3;
             c.initial_phi = -0.25;
             c.u0 = 1.0;
             c.u_min = -10.0;
             c.u_max = 10.5;
         })},
        // Unknown keys are skipped with whatever they hold, anchors and aliases included.
        {"extra: &a {x: [1, 2, {y: z}], w: [[[]]]}\nmore: *a\n? [k, {m: n}]\n: v\n*a : 1\n"
         "<<: *a\neta: 0.25\n",
         with([](Config& c) { c.eta = 0.25; })},
        // Anchors on recognised values are harmless.
        {"eta: &e 0.5\ncopy: *e\n", with([](Config& c) { c.eta = 0.5; })},
        {"\xEF\xBB\xBFu0: 3\n", with([](Config& c) { c.u0 = 3.0; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = config_from_yaml_text(c.text);
        // Has to stop the test on failure, as the next line dereferences the result.
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(*result, c.expected);
    }
}

TEST(SisoYamlText, ReadsIntegerAndFloatScalarsAsNumbers) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string_view spelled;
        // Compared exactly, so the conversion has to yield the same double as the compiler does
        // for the literal.
        double value;
    };
    // 0o17 is 8 + 7 = 15 and -0x1f is -(16 + 15) = -31. Decimals beyond the range of a double
    // become infinite or zero rather than an error, while 4.9e-324, the smallest positive double,
    // survives. The long integer exceeds 64 bits and is read as a floating-point number.
    const Case cases[] = {
        {"1", 1.0},          {"-2", -2.0},       {"+1", 1.0},     {"0.5", 0.5},
        {"1e-5", 1e-5},      {"1.0e+3", 1.0e+3}, {".5", 0.5},     {"-.5", -0.5},
        {"3.", 3.0},         {"0x10", 16.0},     {"0o17", 15.0},  {"-0x1f", -31.0},
        {".inf", kInf},      {"-.Inf", -kInf},   {"+.INF", kInf}, {"1e999", kInf},
        {"-1e999", -kInf},   {"1e-999", 0.0},    {"4.9e-324", 4.9e-324},
        {"100000000000000000000000", 100000000000000000000000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spelled);
        // The field u0 serves as the probe because the lenient reading accepts an infinite value
        // for it.
        const auto result = config_from_yaml_text("u0: " + std::string(c.spelled));
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->u0, c.value);
    }
    for (const std::string_view nan : {".nan"sv, ".NaN"sv, ".NAN"sv}) {
        const auto result = config_from_yaml_text("eta: " + std::string(nan));
        ASSERT_TRUE(result.has_value()) << result.error().message();
        // NaN is unequal to itself, so the whole-record comparison of the other cases cannot be
        // used. The range rule for eta does not stop it in the lenient reading.
        EXPECT_TRUE(std::isnan(result->eta));
    }
}

TEST(SisoYamlText, ReportsEachFaultWithItsText) {
    struct Case {
        std::string_view text;
        // The complete message is expected, position included. Lines and columns count from 1: in
        // "L_y: 1.5" the value begins at column 6. A missing value is placed right after the
        // colon, as in "mu:" at column 4.
        std::string expected;
    };
    const std::string parse(kParseFailure);
    // Bytes that are not UTF-8 are reported as a read fault even though the text comes from
    // memory, because decoding precedes parsing.
    const std::string read(kReadFailure);
    // Quotes or a !!str tag make a number a string, which no numeric field takes. An alias is
    // refused as the value of a known key, though unknown keys may hold one. A repeated key is
    // refused even with the same value, at the position of the second. When both eta and mu are
    // out of range, eta alone is reported. Empty text fails, unlike a bare document marker.
    const Case cases[] = {
        {"L_y: 1.5\n", parse + "invalid type: floating point `1.5`, expected u64 at line 1 column 6"},
        {"L_y: -1\n", parse + "invalid value: integer `-1`, expected u64 at line 1 column 6"},
        {"L_u: 99999999999999999999\n",
         parse + "invalid value: integer `99999999999999999999`, expected u64 at line 1 column 6"},
        {"L_u: '2'\n", parse + "invalid type: string \"2\", expected u64 at line 1 column 6"},
        {"eta: \"0.5\"\n", parse + "invalid type: string \"0.5\", expected f64 at line 1 column 6"},
        {"eta: !!str 1\n", parse + "invalid type: string \"1\", expected f64 at line 1 column 6"},
        {"eta: abc\n", parse + "invalid type: string \"abc\", expected f64 at line 1 column 6"},
        {"eta: true\n", parse + "invalid type: boolean `true`, expected f64 at line 1 column 6"},
        {"eta: ~\n", parse + "invalid type: unit value, expected f64 at line 1 column 6"},
        {"mu:\n", parse + "invalid type: unit value, expected f64 at line 1 column 4"},
        {"eta: [1]\n", parse + "invalid type: sequence, expected f64 at line 1 column 6"},
        {"u_max: {a: 1}\n", parse + "invalid type: map, expected f64 at line 1 column 8"},
        {"a: &x 1\neta: *x\n", parse + "unsupported alias at line 2 column 6"},
        {"u0: 0x1ffffffffffffffff\n",
         parse + "invalid value: integer `0x1ffffffffffffffff`, expected f64 at line 1 column 5"},
        {"eta: 0.5\neta: 0.5\n", parse + "duplicate field `eta` at line 2 column 1"},
        {"", parse + "EOF while parsing a value"},
        {"# only a comment\n", parse + "EOF while parsing a value"},
        {"eta: 0.5\n---\neta: 0.6\n",
         parse + "deserializing from YAML containing more than one document is not supported"},
        {"- 1\n- 2\n", parse + "invalid type: sequence, expected struct ConfigYaml at line 1 column 1"},
        {"abc\n", parse + "invalid type: string \"abc\", expected struct ConfigYaml at line 1 column 1"},
        {"--- 12\n", parse + "invalid type: integer `12`, expected struct ConfigYaml at line 1 column 5"},
        {"--- ~\n", parse + "invalid type: unit value, expected struct ConfigYaml at line 1 column 5"},
        {"u_min: 2\nu_max: 1\n", "u_min 不能大于 u_max"},
        {"eta: 3\n", "eta 必须满足 0 < eta <= 2"},
        {"eta: 0\nmu: 0\n", "eta 必须满足 0 < eta <= 2"},
        {"eps: -1e-5\n", "eps 必须为正"},
        {"\xFF", read + "stream did not contain valid UTF-8"},
        {"eta: \xC0\x80", read + "stream did not contain valid UTF-8"},      // overlong
        {"eta: \xED\xA0\x80", read + "stream did not contain valid UTF-8"},  // surrogate
        {"eta: \xF4\x90\x80\x80", read + "stream did not contain valid UTF-8"},
        {"eta: \xE4\xB8", read + "stream did not contain valid UTF-8"},      // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failure_of(c.text), c.expected);
    }
}

TEST(SisoYamlText, SyntaxFaultsCarryTheReadersDescription) {
    // The texts holding control bytes carry the sv suffix, which keeps the literal's full length.
    // Without it the string with the embedded NUL would end there and lose the very byte under
    // test.
    const std::string_view cases[] = {
        "a: [\n",
        "eta: 0.5\n  mu: 1\n bad\n",
        "eta: 0.5\0\n"sv,
        "\x01\x02\x03"sv,
        "a: \"unterminated\n",
        "key: [1, 2}\n",
        "*",
        "%YAML 9.9\n---\na: 1\n",
    };
    for (const std::string_view text : cases) {
        SCOPED_TRACE(text);
        const std::string message = failure_of(text);
        EXPECT_TRUE(message.starts_with(kParseFailure)) << message;
        // The reader's own wording is not pinned down; it is enough that something follows the
        // prefix.
        EXPECT_GT(message.size(), kParseFailure.size()) << message;
    }
}

TEST(SisoYamlText, HostileNestingIsRefusedQuickly) {
    // The flow text nests 100000 sequences in a single value. The block text reaches 2000 levels,
    // each one space deeper, which adds up to about 2 MB of indentation.
    constexpr std::size_t kLevels = 100000;
    const std::string flow = "skip: " + std::string(kLevels, '[') + std::string(kLevels, ']') + "\n";
    std::string block = "skip:\n";
    for (std::size_t level = 0; level < 2000; ++level) {
        block += std::string(level + 1, ' ') + "k:\n";
    }
    for (const std::string& text : {flow, block}) {
        const std::string message = failure_of(text);
        // Expects the depth limit by name, so the refusal has to come from counting levels and not
        // from running out of stack or from some other syntax fault.
        EXPECT_TRUE(message.starts_with(std::string(kParseFailure) + "recursion limit exceeded")) << message;
    }
    // The same depth inside an explicit key, where the braces are never closed. Either fault may
    // be met first, so just the prefix is checked.
    const std::string as_key = "? " + std::string(kLevels, '{');
    EXPECT_TRUE(failure_of(as_key).starts_with(kParseFailure));
}

TEST(SisoYamlText, AliasChainsAreNotExpanded) {
    std::string laughs = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    // Each level lists the one before it nine times: a1 is [*a0, *a0, ...]. Fully expanded, a39
    // would stand for 9^40 scalars, so the test can finish only if aliases under unknown keys are
    // skipped unexpanded.
    for (int level = 1; level < 40; ++level) {
        const std::string name = std::to_string(level);
        const std::string previous = std::to_string(level - 1);
        laughs += "a" + name + ": &a" + name + " [";
        for (int copy = 0; copy < 9; ++copy) {
            laughs += "*a";
            laughs += previous;
            laughs += copy < 8 ? ", " : "]\n";
        }
    }
    // Placed last, so that finding 0.5 shows the reader got past the whole chain and did not give
    // up early.
    laughs += "eta: 0.5\n";
    const auto result = config_from_yaml_text(laughs);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->eta, 0.5);
}

// The display text keeps the format's own words; the description names the types in English.
TEST(SisoYamlText, DescriptionsNameTheTypesInEnglish) {
    // The same fault is held in both wordings. They differ in the type names: u64 against an
    // unsigned integer, f64 against a number, unit value against null, struct ConfigYaml against a
    // mapping. A duplicate field names no type and reads alike in both.
    struct Case {
        std::string_view text;
        std::string_view shown;
        std::string_view english;
    };
    const Case cases[] = {
        {"L_y: 1.5\n", "invalid type: floating point `1.5`, expected u64 at line 1 column 6",
         "invalid type: floating point `1.5`, expected an unsigned integer at line 1 column 6"},
        {"eta: abc\n", "invalid type: string \"abc\", expected f64 at line 1 column 6",
         "invalid type: string \"abc\", expected a number at line 1 column 6"},
        {"mu:\n", "invalid type: unit value, expected f64 at line 1 column 4",
         "invalid type: null, expected a number at line 1 column 4"},
        {"- 1\n", "invalid type: sequence, expected struct ConfigYaml at line 1 column 1",
         "invalid type: sequence, expected a mapping at line 1 column 1"},
        {"eta: 0.5\neta: 0.5\n", "duplicate field `eta` at line 2 column 1", "duplicate field `eta` at line 2 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = config_from_yaml_text(c.text);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), std::string(kParseFailure) + std::string(c.shown));
        EXPECT_EQ(result.error().description(),
                  "Yaml: the parameter file cannot be used: the file is not a parameter record: " + std::string(c.english));
    }
}

// Like failure_of, but with limits passed to the reader. The default is the strict reading, and
// single options can be given instead.
std::string strict_failure_of(std::string_view text, const ParameterFileLimits& limits = kStrictReading) {
    const auto result = config_from_yaml_text(text, limits);
    if (result) return "(loaded)";
    return result.error().message();
}

TEST(SisoYamlText, StrictReadingRefusesUnknownKeysAndNonFiniteNumbers) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    const std::string parse(kParseFailure);
    // An unknown key is reported at its own position together with the closest known key. A key
    // that is a sequence has no spelling to compare, so just its kind is named. Non-finite values
    // are reported with their field, and for the bounds the message adds that null means no bound.
    const Case cases[] = {
        {"rhoo: 0.5\n", parse + "unknown field `rhoo` (the nearest known field is `rho`) at line 1 column 1"},
        {"eta: 1\nlambda: 0.5\n", parse + "unknown field `lambda` (the nearest known field is `lambda_`) at line 2 column 1"},
        // A change of case alone is the smaller edit.
        {"ETA: 1\n", parse + "unknown field `ETA` (the nearest known field is `eta`) at line 1 column 1"},
        {"MU: 1\n", parse + "unknown field `MU` (the nearest known field is `mu`) at line 1 column 1"},
        {"l_u: 2\n", parse + "unknown field `l_u` (the nearest known field is `L_u`) at line 1 column 1"},
        {"initial_phi_value: 2\n",
         parse + "unknown field `initial_phi_value` (the nearest known field is `initial_phi`) at line 1 column 1"},
        {"? [eta]\n: 1\n", parse + "unknown field: a sequence at line 1 column 3"},
        {"eta: .nan\n", parse + "field `eta`: invalid value: floating point `.nan`, expected a finite number at line 1 column 6"},
        {"mu: -.Inf\n", parse + "field `mu`: invalid value: floating point `-.Inf`, expected a finite number at line 1 column 5"},
        {"u0: 1e999\n", parse + "field `u0`: invalid value: floating point `1e999`, expected a finite number at line 1 column 5"},
        {"u_min: .nan\n",
         parse + "field `u_min`: invalid value: floating point `.nan`, expected a finite number, or null for no bound at "
                 "line 1 column 8"},
        {"u_max: .inf\n",
         parse + "field `u_max`: invalid value: floating point `.inf`, expected a finite number, or null for no bound at "
                 "line 1 column 8"},
        // What the lenient reading refuses, the strict one refuses alike.
        {"eta: 0.5\neta: 0.5\n", parse + "duplicate field `eta` at line 2 column 1"},
        {"eta: 3\n", "eta 必须满足 0 < eta <= 2"},
        // Null bounds are absent bounds; finite numbers and known keys pass.
        {"u_min: null\nu_max: ~\neta: 0.5\nL_u: 3\n", "(loaded)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strict_failure_of(c.text), c.expected);
    }
}

TEST(SisoYamlText, EachStrictRefusalIsItsOwnOption) {
    const std::string_view file = "rhoo: 0.5\neta: .nan\n";
    // The lenient reading, the module's, skips the key and takes the NaN.
    const auto lenient = config_from_yaml_text(file);
    ASSERT_TRUE(lenient.has_value());
    EXPECT_TRUE(std::isnan(lenient->eta));
    // The misspelt key was skipped and not taken for rho, which keeps its default.
    EXPECT_EQ(lenient->rho, default_parameters().rho);
    EXPECT_EQ(strict_failure_of(file, {.refuse_non_finite = true}),
              std::string(kParseFailure) +
                  "field `eta`: invalid value: floating point `.nan`, expected a finite number at line 2 column 6");
    EXPECT_EQ(strict_failure_of(file, {.refuse_unknown_keys = true}),
              std::string(kParseFailure) + "unknown field `rhoo` (the nearest known field is `rho`) at line 1 column 1");
    EXPECT_EQ(strict_failure_of("L_u: 30000000\n"),
              std::string(kParseFailure) +
                  "invalid value: integer `30000000`, expected an order of at most 1000 (ParameterFileLimits::max_order) "
                  "at line 1 column 6");
}

TEST(SisoYamlText, TheNearestKeyOfALongKeyIsFound) {
    // The distance table keeps one row over the known key, however long the file's key.
    const std::string key = std::string(512 * 1024, 'x') + "eta";
    // An explicit key ("? "), as a simple key is limited to 1024 characters.
    const std::string failure = strict_failure_of("? " + key + "\n: 1\n");
    // The message repeats the key of more than half a million characters, so just its end is
    // compared, and on failure the last 80 characters are printed. Removing all the x characters
    // leaves eta, the nearest key.
    EXPECT_TRUE(failure.ends_with("eta` (the nearest known field is `eta`) at line 1 column 3")) << failure.substr(failure.size() - 80);
}

// Each test reads and writes in a directory of its own, removed afterwards.
class SisoYamlFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process number and the test name keep tests that run at the same time apart.
        // Anything left under the same name by an earlier process is removed before the directory
        // is made.
        dir_ = std::filesystem::temp_directory_path() /
               ("ovik_yaml_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Binary mode keeps the bytes as given, including invalid UTF-8. The stream is a temporary and
    // closes at the end of its statement, so the file is complete when its path is returned.
    std::string write(const std::string& name, std::string_view bytes) const {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path dir_;
};

// The fuzzer's seed that names every key sets each field away from its default, so a key it
// lacks shows here.
TEST(ParameterFile, FuzzSeedSetsEveryField) {
    // The directory macro must expand to a string literal, because it is joined with the file name
    // at compile time.
    const auto read = read_parameter_file(OVIK_FUZZ_CORPUS_DIR "/all_keys.yaml");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    const Config defaults = default_parameters();
    for (const ConfigField& field : kConfigFields) {
        // The unary star binds tighter than .*, so this reads the member from the loaded record.
        // The lambda is generic because the fields are numbers, orders and optional bounds, each
        // with its own pointer type.
        std::visit([&](auto member) { EXPECT_NE(*read.*member, defaults.*member) << field.file_key << " is missing"; },
                   field.member);
    }
}

TEST(ParameterFile, DefaultsAreThoseOfAnEmptyMapping) {
    EXPECT_EQ(default_parameters(), default_config(Form::Cfdl));
    EXPECT_EQ(config_from_yaml_text("{}").value(), default_parameters());
}

TEST_F(SisoYamlFile, ReadsTheFileAtThePath) {
    const std::string path = write("params.yaml", "eta: 0.5\nL_u: 2\nu_max: 4\n");
    const auto result = read_parameter_file(path);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, with([](Config& c) { c.eta = 0.5; c.l_u = 2; c.u_max = 4.0; }));
}

TEST_F(SisoYamlFile, AbsentPathMeansConfigYamlInTheWorkingDirectory) {
    write("config.yaml", "rho: 0.5\n");
    // The working directory belongs to the whole process. It is restored right after the read and
    // before any check, so a failed assertion cannot leave later tests in a directory that
    // TearDown removes.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const auto result = read_parameter_file();
    std::filesystem::current_path(previous);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, with([](Config& c) { c.rho = 0.5; }));
}

TEST_F(SisoYamlFile, UnreadableFilesReportWhy) {
    const std::string missing = (dir_ / "absent.yaml").string();
    const std::string invalid = write("latin1.yaml", "eta: 0.5 # caf\xE9\n");
    // With the marker, the space and the newline the file has 1048579 bytes, three more than 1
    // MiB. It is a single comment, so without the size limit it would fail as an empty document
    // instead.
    const std::string too_large = write("large.yaml", "# " + std::string(1024 * 1024, 'x') + "\n");
    // A FIFO without a writer would block its reader's open for good.
    const std::string fifo = (dir_ / "fifo.yaml").string();
    // Creates the FIFO with no writer attached. The test can finish only if the reader finds out
    // the file type without waiting on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::string read(kReadFailure);
    // The path with a NUL inside would, as a C string, end at absent.yaml and report a missing
    // file; the expected text shows that the NUL itself is noticed. Directories, FIFOs and devices
    // are each named by their kind.
    const Case cases[] = {
        {missing, read + "No such file or directory (os error 2)"},
        {dir_.string(), read + "Is a directory (os error 21)"},
        {invalid, read + "stream did not contain valid UTF-8"},
        {too_large, read + "file too large (more than 1 MiB)"},
        {missing + std::string(1, '\0') + "x", read + "file name contained an unexpected NUL byte"},
        {fifo, read + "not a regular file (a FIFO)"},
        {"/dev/null", read + "not a regular file (a character device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto result = read_parameter_file(c.path);
        ASSERT_FALSE(result.has_value());
        // Faults of reading share the error kind of faults in the text, so callers have to tell
        // them apart by the message.
        EXPECT_EQ(result.error().kind(), ErrorKind::Yaml);
        EXPECT_EQ(result.error().message(), c.expected);
    }
}

TEST_F(SisoYamlFile, UnreadableFilesAreDescribedInPlainWords) {
    const std::string read = "Yaml: the parameter file cannot be used: cannot read the parameter file: ";
    // The description leaves out the system's error number and wording that the message keeps for
    // the same fault.
    EXPECT_EQ(read_parameter_file((dir_ / "missing.yaml").string()).error().description(), read + "no such file");
    EXPECT_EQ(read_parameter_file(dir_.string()).error().description(), read + "is a directory");
    EXPECT_EQ(read_parameter_file("/dev/null").error().description(), read + "not a regular file (a character device)");
}

TEST_F(SisoYamlFile, OrdersAboveTheLimitAreRefusedUnlessItIsRaised) {
    // Fifteen bytes that would otherwise ask for a gigabyte of history.
    const std::string path = write("large_order.yaml", "L_u: 30000000\n");
    // Read without explicit limits, so the ceiling of 1000 on the orders applies by default. It is
    // enforced while parsing, which is why the error has a line and a column.
    const auto refused = read_parameter_file(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              std::string(kParseFailure) +
                  "invalid value: integer `30000000`, expected an order of at most 1000 "
                  "(ParameterFileLimits::max_order) at line 1 column 6");
    EXPECT_EQ(refused.error().description(),
              "Yaml: the parameter file cannot be used: the file is not a parameter record: invalid value: integer "
              "`30000000`, expected an order of at most 1000 (ParameterFileLimits::max_order) at line 1 column 6");
    // The limit is inclusive, and it holds for each order separately: 1000 and 1000 together are
    // accepted.
    EXPECT_TRUE(read_parameter_file(write("at_limit.yaml", "L_y: 1000\nL_u: 1000\n")).has_value());
    // Raising the limit to exactly the number in the file is enough. Reading yields just a record
    // with the order as an integer; no history of that length is set up here.
    const auto raised = read_parameter_file(path, {.max_order = 30'000'000});
    ASSERT_TRUE(raised.has_value()) << raised.error().message();
    EXPECT_EQ(raised->l_u, 30'000'000u);
}

TEST_F(SisoYamlFile, FileFaultsPassThroughParsingAndValidation) {
    // A rule broken in a file gives the same message as in plain text, without a read or parse
    // prefix. An empty file can be read, so it counts as a parse failure and not as a read
    // failure.
    EXPECT_EQ(read_parameter_file(write("eta.yaml", "eta: 3\n")).error().message(),
              "eta 必须满足 0 < eta <= 2");
    EXPECT_EQ(read_parameter_file(write("empty.yaml", "")).error().message(),
              std::string(kParseFailure) + "EOF while parsing a value");
}

}  // namespace
}  // namespace ovik::siso
