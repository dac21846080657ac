// The parameter records' field tables: one row per member, distinct names, and the defaults the
// Python signatures show are the records' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ovik/form.hpp"
#include "ovik/mimo_config.hpp"
#include "ovik/siso_config.hpp"

namespace ovik {
namespace {

// The rows' members tile the record: in address order each starts where the one before ended
// (up to its alignment), and the last ends the record, so a member without a row leaves a gap.
template <class Record, class Fields>
void expect_rows_tile_the_record(const Record& record, const Fields& fields) {
    struct Extent {
        std::size_t offset, size, alignment;
        std::string_view name;
    };
    std::vector<Extent> extents;
    for (const auto& field : fields) {
        std::visit(
            [&](auto member) {
                using Member = std::remove_cvref_t<decltype(record.*member)>;
                const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(record.*member)) -
                                                             reinterpret_cast<const char*>(&record));
                extents.push_back({offset, sizeof(Member), alignof(Member), field.name});
            },
            field.member);
    }
    std::ranges::sort(extents, {}, &Extent::offset);
    const auto aligned = [](std::size_t end, std::size_t alignment) { return (end + alignment - 1) / alignment * alignment; };
    std::size_t end = 0;
    for (const Extent& extent : extents) {
        EXPECT_EQ(extent.offset, aligned(end, extent.alignment)) << "a member without a row sits before " << extent.name;
        end = extent.offset + extent.size;
    }
    EXPECT_EQ(aligned(end, alignof(Record)), sizeof(Record)) << "a member without a row ends the record";
}

// Writes a distinct value through each row's member, then reads each back: two rows on one
// member would lose a value.
template <class Record, class Fields>
void expect_one_member_per_row(Record marked, const Fields& fields) {
    std::uint64_t mark = 100;
    for (const auto& field : fields) {
        std::visit([&](auto member) { marked.*member = static_cast<std::uint64_t>(mark); }, field.member);
        ++mark;
    }
    mark = 100;
    for (const auto& field : fields) {
        std::visit([&](auto member) { EXPECT_EQ(marked.*member, static_cast<double>(mark)) << field.name; },
                   field.member);
        ++mark;
    }
}

// The shown default reads back as the record's default, in the signature's notation.
template <class Value>
void expect_shown(const char* shown, const Value& value, std::string_view name) {
    ASSERT_NE(shown, nullptr) << name;
    if constexpr (std::is_same_v<Value, std::optional<double>>) {
        EXPECT_FALSE(value.has_value()) << name;
        EXPECT_STREQ(shown, "None") << name;
    } else if constexpr (std::is_floating_point_v<Value>) {
        EXPECT_EQ(std::strtod(shown, nullptr), value) << name;
        EXPECT_NE(std::string(shown).find_first_of(".e"), std::string::npos) << name << ": a float shows a point";
    } else {
        EXPECT_EQ(std::to_string(value), shown) << name;
    }
}

TEST(SisoConfigFields, CoverTheRecordOnceUnderDistinctNames) {
    std::set<std::string_view> names, file_keys, saved_keys;
    for (const siso::ConfigField& field : siso::kConfigFields) {
        names.insert(field.name);
        file_keys.insert(field.file_key);
        saved_keys.insert(field.saved_key);
    }
    const std::size_t count = std::size(siso::kConfigFields);
    EXPECT_EQ(names.size(), count);
    EXPECT_EQ(file_keys.size(), count);
    EXPECT_EQ(saved_keys.size(), count);
    expect_one_member_per_row(siso::default_config(Form::Cfdl), siso::kConfigFields);
    expect_rows_tile_the_record(siso::default_config(Form::Cfdl), siso::kConfigFields);
}

TEST(SisoConfigFields, ShowTheRecordDefaults) {
    const siso::Config defaults = siso::default_config(Form::Cfdl);
    for (const siso::ConfigField& field : siso::kConfigFields) {
        std::visit([&](auto member) { expect_shown(field.shown_default, defaults.*member, field.name); }, field.member);
    }
}

TEST(MimoConfigFields, CoverTheRecordOnceUnderDistinctNames) {
    std::set<std::string_view> names;
    for (const mimo::ConfigField& field : mimo::kConfigFields) names.insert(field.name);
    EXPECT_EQ(names.size(), std::size(mimo::kConfigFields));
    expect_one_member_per_row(mimo::default_config(0, Form::Cfdl), mimo::kConfigFields);
    expect_rows_tile_the_record(mimo::default_config(0, Form::Cfdl), mimo::kConfigFields);
}

TEST(MimoConfigFields, ShowTheRecordDefaultsAndRequireDim) {
    const mimo::Config defaults = mimo::default_config(0, Form::Cfdl);
    for (const mimo::ConfigField& field : mimo::kConfigFields) {
        if (field.name == "dim") {
            EXPECT_EQ(field.shown_default, nullptr);
            continue;
        }
        std::visit([&](auto member) { expect_shown(field.shown_default, defaults.*member, field.name); }, field.member);
    }
}

}  // namespace
}  // namespace ovik
