#include "core/parameter_file/yaml_record.hpp"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "core/parameter_file/nearest_key.hpp"

namespace ovik {

using siso::Config;
using siso::ConfigField;
using siso::kConfigFields;

namespace {

// The parser's work per token grows with the flow nesting depth, so an unbounded depth would
// let a small hostile file run for hours. A parameter file needs two levels.
constexpr std::size_t kMaxDepth = 128;

// libyaml expands the `!!str` shorthand to this full form before resolve compares it.
constexpr std::string_view kStringTag = "tag:yaml.org,2002:str";

using Fault = std::unexpected<std::string>;
using Step = std::expected<void, std::string>;

// The words a fault uses for the types it names. The display text keeps the words the format's
// messages have always used; the description says them in English.
struct Words {
    std::string_view record;  // the root, a mapping
    std::string_view number;
    std::string_view order;   // an unsigned integer
    std::string_view null;
};
constexpr Words kDisplayWords{"struct ConfigYaml", "f64", "u64", "unit value"};
constexpr Words kEnglishWords{"a mapping", "a number", "an unsigned integer", "null"};

// What a reading needs besides the events: what to refuse and how to name types.
struct Reading {
    const ParameterFileLimits& limits;
    const Words& words;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) {
    // The lead byte fixes the sequence length and the range of the second byte; the remaining
    // bytes need only lie in 0x80 to 0xBF. The narrowed second-byte ranges are what exclude
    // overlong forms, surrogates and values that are too large.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char second_low = 0x80;
        unsigned char second_high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            // E0 80 80 would be an overlong spelling of U+0000.
            second_low = 0xA0;
        } else if (lead == 0xED) {
            length = 3;
            // ED A0 80 would be U+D800, the first surrogate.
            second_high = 0x9F;
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            length = 3;
        } else if (lead == 0xF0) {
            length = 4;
            // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
            second_low = 0x90;
        } else if (lead == 0xF4) {
            length = 4;
            // F4 90 80 80 would be U+110000, one past the last code point.
            second_high = 0x8F;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else {
            // Reached by a continuation byte without a lead, by 0xC0 and 0xC1, which could only
            // start overlong forms, and by 0xF5 and above.
            return false;
        }
        // Must come before the reads below, since the text may end in the middle of a sequence.
        // The subtraction cannot wrap because i is below the size here.
        if (bytes.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < second_low || second > second_high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto continuation = static_cast<unsigned char>(bytes[i + k]);
            if (continuation < 0x80 || continuation > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// libyaml counts lines and columns from zero, the message from one.
std::string position_text(const yaml_mark_t& mark) {
    return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// Owns a libyaml parser over a text that must outlive it and hands out one event at a time;
// an event stays valid until the next call.
class EventReader {
public:
    // A failed initialisation is only recorded here; the first call to next() reports it as out of
    // memory.
    explicit EventReader(std::string_view text) : ready_(yaml_parser_initialize(&parser_) != 0) {
        if (!ready_) return;
        // libyaml refuses a null input pointer, which an empty view may carry.
        const char* start = text.empty() ? "" : text.data();
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(start), text.size());
        // With the encoding set, libyaml does not guess one from a byte order mark; the text has
        // already passed is_valid_utf8.
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
    ~EventReader() {
        release_event();
        if (ready_) yaml_parser_delete(&parser_);
    }
    // A copy would free the same parser and event twice.
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    std::expected<const yaml_event_t*, std::string> next() {
        release_event();
        if (!ready_) return Fault("out of memory");
        if (yaml_parser_parse(&parser_, &event_) == 0) return Fault(fault_text());
        // Set only after a successful parse, so that release_event frees each event exactly once.
        holding_event_ = true;
        // Past the end of the stream libyaml reports success with an empty event; stop there
        // rather than loop.
        if (event_.type == YAML_NO_EVENT) return Fault("unexpected end of the event stream");
        return &event_;
    }

private:
    void release_event() {
        if (!holding_event_) return;
        yaml_event_delete(&event_);
        holding_event_ = false;
    }

    std::string fault_text() const {
        // Only an allocation failure comes without a problem text.
        if (parser_.problem == nullptr) return "out of memory";
        std::string text = parser_.problem;
        // Reader errors carry a byte offset instead of a line and column.
        if (parser_.error == YAML_READER_ERROR) return text + " at byte " + std::to_string(parser_.problem_offset);
        text += position_text(parser_.problem_mark);
        if (parser_.context != nullptr) text += std::string(", ") + parser_.context + position_text(parser_.context_mark);
        return text;
    }

    // Declared before ready_, whose initialiser calls yaml_parser_initialize: members are
    // initialised in declaration order, so the zeroing here runs first and cannot wipe the
    // prepared parser.
    yaml_parser_t parser_{};
    yaml_event_t event_{};
    bool ready_;
    bool holding_event_ = false;
};

// ---- Scalars -------------------------------------------------------------------------------

enum class ScalarType { Null, Boolean, Integer, Float, String };

// The view points into the event and dangles after the next call to next(). The stored length is
// used because a double-quoted scalar can contain a NUL.
std::string_view scalar_text(const yaml_event_t& scalar) {
    return {reinterpret_cast<const char*>(scalar.data.scalar.value), scalar.data.scalar.length};
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
    for (const std::string_view word : words) {
        if (text == word) return true;
    }
    return false;
}

// Removes at most one sign: "--1" becomes "-1", which the number tests below then reject.
std::string_view without_sign(std::string_view text) {
    if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
    return text;
}

bool is_infinity(std::string_view body) { return is_one_of(body, {".inf", ".Inf", ".INF"}); }
bool is_nan(std::string_view text) { return is_one_of(text, {".nan", ".NaN", ".NAN"}); }

// The base of an unsigned integer spelled with a "0x" or "0o" prefix, 10 without one.
int integer_base(std::string_view body) {
    if (body.starts_with("0x")) return 16;
    if (body.starts_with("0o")) return 8;
    return 10;
}

std::string_view integer_digits(std::string_view body) {
    return integer_base(body) == 10 ? body : body.substr(2);
}

// Expects the sign to be gone already. A bare "0x" has no digits and fails, as does "0o8", whose
// digit is outside its base. A leading zero does not mean octal: "010" is ten.
bool is_integer(std::string_view body) {
    const int base = integer_base(body);
    const std::string_view digits = integer_digits(body);
    if (digits.empty()) return false;
    for (const char c : digits) {
        const bool decimal = c >= '0' && c <= '9' && c - '0' < base;
        const bool hex = base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
        if (!decimal && !hex) return false;
    }
    return true;
}

// (\.[0-9]+ | [0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_decimal_float(std::string_view body) {
    std::size_t i = 0;
    const auto skip_digits = [&] {
        const std::size_t start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
        return i - start;
    };
    const std::size_t whole_digits = skip_digits();
    std::size_t fraction_digits = 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        fraction_digits = skip_digits();
    }
    // "1." and ".5" have digits on one side of the point and pass; a lone "." has none.
    if (whole_digits == 0 && fraction_digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        // An exponent mark needs digits after it, so "1e" and "1e+" are text.
        if (skip_digits() == 0) return false;
    }
    // Leftover characters, as in "1.5x", make the whole scalar text.
    return i == body.size();
}

// Quoted scalars and scalars tagged as strings are text; a plain scalar is typed by its content.
ScalarType resolve(const yaml_event_t& scalar) {
    // Other tags are ignored: a plain `!!float 5` still resolves as an integer by its content.
    const auto* tag = reinterpret_cast<const char*>(scalar.data.scalar.tag);
    if (scalar.data.scalar.style != YAML_PLAIN_SCALAR_STYLE || (tag != nullptr && kStringTag == tag)) {
        return ScalarType::String;
    }
    const std::string_view text = scalar_text(scalar);
    // The empty string is here because `key:` with nothing after it yields an empty plain scalar.
    if (is_one_of(text, {"", "~", "null", "Null", "NULL"})) return ScalarType::Null;
    if (is_one_of(text, {"true", "True", "TRUE", "false", "False", "FALSE"})) return ScalarType::Boolean;
    const std::string_view body = without_sign(text);
    // Asked before the float test, which also matches plain digits such as "17".
    if (is_integer(body)) return ScalarType::Integer;
    // NaN is compared with any sign still attached, so "-.inf" is a float but "-.nan" is text.
    if (is_decimal_float(body) || is_infinity(body) || is_nan(text)) return ScalarType::Float;
    return ScalarType::String;
}

std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and wrongly count as below
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u{";
            if (byte >= 0x10) out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
            out += '}';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string describe(ScalarType type, std::string_view text, const Words& words) {
    switch (type) {
        case ScalarType::Null:
            return std::string(words.null);
        case ScalarType::Boolean:
            return "boolean `" + std::string(text) + "`";
        case ScalarType::Integer:
            return "integer `" + std::string(text) + "`";
        case ScalarType::Float:
            return "floating point `" + std::string(text) + "`";
        case ScalarType::String:
            break;
    }
    return "string " + quoted(text);
}

std::string describe_collection(yaml_event_type_t type) {
    return type == YAML_SEQUENCE_START_EVENT ? "sequence" : "map";
}

std::string invalid_type(const std::string& found, std::string_view expected) {
    return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string invalid_value(const std::string& found, std::string_view expected) {
    return "invalid value: " + found + ", expected " + std::string(expected);
}

// The value of an unsigned integer body ("17", "0x11", "0o21"); none beyond 64 bits.
std::optional<std::uint64_t> integer_magnitude(std::string_view body) {
    const std::string_view digits = integer_digits(body);
    std::uint64_t value = 0;
    // from_chars does not accept a base prefix, so it gets the bare digits. is_integer has already
    // checked each of them, which leaves overflow as the only failure.
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, integer_base(body));
    if (result.ec != std::errc{}) return std::nullopt;
    return value;
}

// Whether an unsigned decimal that does not fit a double is too large (rather than too small):
// its leading significant digit stands at or above the units place.
bool is_at_least_one(std::string_view body) {
    // Works on the digits because from_chars reports too large and too small with the same error
    // code. "1e400" gives 400 + 1 > 0, too large; "0.001e-400" gives -400 - 2, which is not above
    // zero, too small.
    const std::size_t exponent_at = body.find_first_of("eE");
    const std::string_view mantissa = body.substr(0, exponent_at);
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view spelled = body.substr(exponent_at + 1);
        const bool negative = spelled.starts_with('-');
        spelled = without_sign(spelled);
        // Saturate far beyond any digit count a file can hold.
        constexpr long long kCap = 1'000'000'000'000LL;
        // Capping at each digit keeps the next product near 10^13, well inside a long long however
        // many digits follow.
        for (const char c : spelled) exponent = std::min(kCap, exponent * 10 + (c - '0'));
        if (negative) exponent = -exponent;
    }
    const std::string_view whole = mantissa.substr(0, mantissa.find('.'));
    const std::size_t first_significant = whole.find_first_not_of('0');
    if (first_significant != std::string_view::npos) {
        // Counts the places from the first significant digit to the point: "00123" gives 5 - 2 =
        // 3.
        return exponent + static_cast<long long>(whole.size() - first_significant) > 0;
    }
    // Without a point, whole.size() + 1 would lie past the end and substr would throw; min turns
    // that into an empty fraction.
    const std::string_view fraction = mantissa.substr(std::min(mantissa.size(), whole.size() + 1));
    return exponent - static_cast<long long>(fraction.find_first_not_of('0')) > 0;
}

// The value of an unsigned number body of Integer or Float type; none for a prefixed integer
// beyond 64 bits. Decimals beyond the range of a double become infinity or zero.
std::optional<double> number_magnitude(std::string_view body) {
    if (is_infinity(body)) return std::numeric_limits<double>::infinity();
    if (is_nan(body)) return std::numeric_limits<double>::quiet_NaN();
    // Prefixed integers need their own path because from_chars for a double would read "0x11" as 0
    // and stop at the x. Plain decimal integers take the double path below, so one beyond 64 bits
    // is rounded rather than refused.
    if (integer_base(body) != 10) {
        const auto magnitude = integer_magnitude(body);
        if (!magnitude) return std::nullopt;
        return static_cast<double>(*magnitude);
    }
    double value = 0.0;
    const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves value untouched when the result is out of range, so the outcome is
        // chosen here.
        return is_at_least_one(body) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return value;
}

std::expected<double, std::string> number_value(const yaml_event_t& scalar, const Words& words) {
    const ScalarType type = resolve(scalar);
    const std::string_view text = scalar_text(scalar);
    if (type != ScalarType::Integer && type != ScalarType::Float) {
        return Fault(invalid_type(describe(type, text, words), words.number));
    }
    const auto magnitude = number_magnitude(without_sign(text));
    if (!magnitude) return Fault(invalid_value(describe(type, text, words), words.number));
    return text.starts_with('-') ? -*magnitude : *magnitude;
}

std::expected<std::uint64_t, std::string> order_value(const yaml_event_t& scalar, const Reading& reading) {
    const ScalarType type = resolve(scalar);
    const std::string_view text = scalar_text(scalar);
    const Words& words = reading.words;
    if (type != ScalarType::Integer) return Fault(invalid_type(describe(type, text, words), words.order));
    const auto magnitude = integer_magnitude(without_sign(text));
    if (!magnitude || (text.starts_with('-') && *magnitude != 0)) {
        return Fault(invalid_value(describe(type, text, words), words.order));
    }
    const std::uint64_t max_order = reading.limits.max_order;
    if (*magnitude > max_order) {
        return Fault(invalid_value(describe(type, text, words),
                                   "an order of at most " + std::to_string(max_order) + " (ParameterFileLimits::max_order)"));
    }
    return *magnitude;
}

// ---- The record ----------------------------------------------------------------------------

const ConfigField* find_field(const yaml_event_t& key) {
    // A key that is a collection or an alias names no field, so read_mapping treats it as unknown.
    // Scalar keys match by text alone, whether quoted or not.
    if (key.type != YAML_SCALAR_EVENT) return nullptr;
    for (const ConfigField& field : kConfigFields) {
        if (field.file_key == scalar_text(key)) return &field;
    }
    return nullptr;
}

// The parsed value into its member, or the parse fault placed at the value.
template <class Member, class Parsed>
Step assign(Member& member, const Parsed& parsed, const yaml_event_t& value) {
    // On a fault the member keeps its earlier value. The position is added here because the value
    // parsers describe only the text.
    if (!parsed) return Fault(parsed.error() + position_text(value.start_mark));
    member = *parsed;
    return {};
}

// Reads a scalar into the member it names; the member's type decides what the text may be.
struct FieldStore {
    const ConfigField& field;
    const yaml_event_t& value;
    Config& config;
    const Reading& reading;

    Step operator()(double Config::*member) const {
        return assign(config.*member, number(value, "a finite number"), value);
    }
    Step operator()(std::uint64_t Config::*member) const {
        return assign(config.*member, order_value(value, reading), value);
    }
    Step operator()(std::optional<double> Config::*member) const {
        if (resolve(value) == ScalarType::Null) {
            config.*member = std::nullopt;
            return {};
        }
        return assign(config.*member, number(value, "a finite number, or null for no bound"), value);
    }

    // The number, refused when not finite if the limits ask for it, as `finite` says.
    std::expected<double, std::string> number(const yaml_event_t& scalar, std::string_view finite) const {
        auto parsed = number_value(scalar, reading.words);
        if (parsed && reading.limits.refuse_non_finite && !std::isfinite(*parsed)) {
            return Fault("field `" + std::string(field.file_key) + "`: " +
                         invalid_value(describe(resolve(scalar), scalar_text(scalar), reading.words), finite));
        }
        return parsed;
    }
};

Step store(const ConfigField& field, const yaml_event_t& value, Config& config, const Reading& reading) {
    if (value.type == YAML_ALIAS_EVENT) return Fault("unsupported alias" + position_text(value.start_mark));
    if (value.type != YAML_SCALAR_EVENT) {
        const bool is_order = std::holds_alternative<std::uint64_t Config::*>(field.member);
        return Fault(invalid_type(describe_collection(value.type), is_order ? reading.words.order : reading.words.number) +
                     position_text(value.start_mark));
    }
    return std::visit(FieldStore{field, value, config, reading}, field.member);
}

// Consumes the rest of a node whose first event had type `opening`, counting nesting levels
// instead of recursing, so hostile nesting cannot exhaust the stack.
Step skip_node(EventReader& events, yaml_event_type_t opening) {
    // A scalar or alias is a single event, which the caller has already taken.
    if (opening != YAML_SEQUENCE_START_EVENT && opening != YAML_MAPPING_START_EVENT) return {};
    // The node sits inside the root mapping.
    constexpr std::size_t kNodeDepth = 2;
    // For `[[1]]` the opening already read counts as depth 2, the inner one raises it to 3, and
    // the two ends bring it down to 1, which stops the loop just past the node.
    std::size_t depth = kNodeDepth;
    while (depth >= kNodeDepth) {
        const auto event = events.next();
        if (!event) return Fault(event.error());
        const yaml_event_t& current = **event;
        if (current.type == YAML_SEQUENCE_START_EVENT || current.type == YAML_MAPPING_START_EVENT) {
            // Depth 128 is still allowed; the opening that would make it 129 is refused.
            if (++depth > kMaxDepth) return Fault("recursion limit exceeded" + position_text(current.start_mark));
        } else if (current.type == YAML_SEQUENCE_END_EVENT || current.type == YAML_MAPPING_END_EVENT) {
            --depth;
        }
    }
    return {};
}

// The refusal of a key no field has, naming the known key nearest to it.
std::string unknown_key_text(const yaml_event_t& key) {
    if (key.type == YAML_ALIAS_EVENT) return "unsupported alias" + position_text(key.start_mark);
    if (key.type != YAML_SCALAR_EVENT) return "unknown field: a " + describe_collection(key.type) + position_text(key.start_mark);
    const std::string_view text = scalar_text(key);
    return "unknown field `" + std::string(text) + "` (the nearest known field is `" + std::string(nearest_file_key(text)) +
           "`)" + position_text(key.start_mark);
}

// Reads the entries of the root mapping up to its end.
Step read_mapping(EventReader& events, Config& config, const Reading& reading) {
    std::array<bool, std::size(kConfigFields)> seen{};
    for (;;) {
        const auto key = events.next();
        if (!key) return Fault(key.error());
        if ((*key)->type == YAML_MAPPING_END_EVENT) return {};
        const ConfigField* field = find_field(**key);
        if (field == nullptr) {
            if (reading.limits.refuse_unknown_keys) return Fault(unknown_key_text(**key));
            if (auto skipped = skip_node(events, (*key)->type); !skipped) return skipped;
            const auto value = events.next();
            if (!value) return Fault(value.error());
            if (auto skipped = skip_node(events, (*value)->type); !skipped) return skipped;
            continue;
        }
        const auto index = static_cast<std::size_t>(field - kConfigFields);
        if (seen[index]) return Fault("duplicate field `" + std::string(field->file_key) + "`" + position_text((*key)->start_mark));
        seen[index] = true;
        const auto value = events.next();
        if (!value) return Fault(value.error());
        if (auto stored = store(*field, **value, config, reading); !stored) return stored;
    }
}

// Maps the root node, whose first event is `root`, onto `config`.
Step read_root(EventReader& events, const yaml_event_t& root, Config& config, const Reading& reading) {
    const Words& words = reading.words;
    switch (root.type) {
        case YAML_MAPPING_START_EVENT:
            return read_mapping(events, config, reading);
        case YAML_SCALAR_EVENT:
            // A document with an empty node ("---" alone) stands for an empty mapping.
            if (root.data.scalar.length == 0 && root.data.scalar.plain_implicit != 0) return {};
            return Fault(invalid_type(describe(resolve(root), scalar_text(root), words), words.record) +
                         position_text(root.start_mark));
        case YAML_SEQUENCE_START_EVENT:
            return Fault(invalid_type(describe_collection(root.type), words.record) + position_text(root.start_mark));
        default:
            return Fault("unsupported alias" + position_text(root.start_mark));
    }
}

std::expected<Config, std::string> read_document(std::string_view text, const Reading& reading) {
    EventReader events(text);
    if (const auto stream_start = events.next(); !stream_start) return Fault(stream_start.error());
    const auto document_start = events.next();
    if (!document_start) return Fault(document_start.error());
    if ((*document_start)->type == YAML_STREAM_END_EVENT) return Fault("EOF while parsing a value");
    const auto root = events.next();
    if (!root) return Fault(root.error());
    Config config = default_parameters();
    if (auto mapped = read_root(events, **root, config, reading); !mapped) return Fault(mapped.error());
    if (const auto document_end = events.next(); !document_end) return Fault(document_end.error());
    const auto after = events.next();
    if (!after) return Fault(after.error());
    if ((*after)->type == YAML_DOCUMENT_START_EVENT) {
        return Fault("deserializing from YAML containing more than one document is not supported");
    }
    return config;
}

}  // namespace

Error yaml_read_error(std::string_view shown, std::string_view english) {
    return Error::yaml("无法读取 YAML 文件: " + std::string(shown), "cannot read the parameter file: " + std::string(english));
}

std::expected<Config, Error> config_from_yaml_text(std::string_view text, const ParameterFileLimits& limits) {
    if (!is_valid_utf8(text)) {
        constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
        return std::unexpected(yaml_read_error(kNotUtf8, kNotUtf8));
    }
    auto config = read_document(text, Reading{limits, kDisplayWords});
    if (!config) {
        // The same reading again, bounded as the first, finds the same fault in English words.
        const auto english = read_document(text, Reading{limits, kEnglishWords});
        return std::unexpected(Error::yaml("YAML 解析失败: " + config.error(),
                                           "the file is not a parameter record: " + (english ? config.error() : english.error())));
    }
    if (auto valid = siso::validate(*config); !valid) return std::unexpected(valid.error());
    return *config;
}

}  // namespace ovik
