#pragma once
// The controller types the closed loop runs, each under the name of the Python class it stands
// for. The core's controller and record types are named here and nowhere else in the loop.
#include <optional>
#include <span>
#include <string_view>

#include "ovik/form.hpp"
#include "ovik/mimo.hpp"
#include "ovik/siso.hpp"

namespace ovik::loop {

using SingleLoopConfig = siso::Config;
using MultiLoopConfig = mimo::Config;

inline constexpr auto& kSingleLoopFields = siso::kConfigFields;
inline constexpr auto& kMultiLoopFields = mimo::kConfigFields;

template <Form F>
struct Controllers;
template <>
struct Controllers<Form::Cfdl> {
    using SingleLoop = siso::CfdlController;
    using MultiLoop = mimo::CfdlController;
};
template <>
struct Controllers<Form::Pfdl> {
    using SingleLoop = siso::PfdlController;
    using MultiLoop = mimo::PfdlController;
};
template <>
struct Controllers<Form::Ffdl> {
    using SingleLoop = siso::FfdlController;
    using MultiLoop = mimo::FfdlController;
};

inline SingleLoopConfig single_loop_defaults(Form form) { return siso::default_config(form); }
inline MultiLoopConfig multi_loop_defaults(Form form) { return mimo::default_config(0, form); }

// The input a single-loop step returns for the measured output y and the reference r.
inline double input_of(siso::CfdlController& c, double y, double r) { return c.update(y, r); }
inline double input_of(siso::PfdlController& c, double y, double r) { return c.update(y, r); }
inline double input_of(siso::FfdlController& c, double y, double r) { return c.update(y, r); }
// A multi-loop step's inputs, valid until the controller's next step.
inline std::span<const double> inputs_of(mimo::Controller& c, std::span<const double> y,
                                         std::span<const double> r) {
    return c.advance(y, r);
}

// A Python controller class: its form, and whether it runs several loops.
struct ControllerKind {
    Form form;
    bool multi_loop;
};

inline std::optional<ControllerKind> controller_kind(std::string_view python_class) {
    constexpr struct {
        std::string_view name;
        ControllerKind kind;
    } kinds[] = {
        {"CFDLController", {Form::Cfdl, false}},       {"PFDLController", {Form::Pfdl, false}},
        {"FFDLController", {Form::Ffdl, false}},       {"MimoCfdlController", {Form::Cfdl, true}},
        {"MimoPfdlController", {Form::Pfdl, true}},    {"MimoFfdlController", {Form::Ffdl, true}},
    };
    for (const auto& entry : kinds) {
        if (entry.name == python_class) return entry.kind;
    }
    return std::nullopt;
}

}  // namespace ovik::loop
