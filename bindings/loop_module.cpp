// ovik._ovik_loop: the closed loop of a controller and a plant model run entirely in C++, for
// the searches of ovik.sim, which run thousands of loops. Private: ovik.sim.simulation.compiled
// describes the plant and calls it.
#include <Python.h>

#include <array>
#include <string>
#include <vector>

#include "bindings/core_outcomes.hpp"
#include "bindings/frame/buffers.hpp"
#include "bindings/frame/conversions.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/errors.hpp"
#include "bindings/frame/results.hpp"
#include "bindings/parameter_table.hpp"
#include "core/loop/closed_loop.hpp"

namespace ovik::py {
namespace {

using Rows = std::vector<std::vector<double>>;

// The parameters every loop takes after its plant's own.
#define OVIK_LOOP_PARAMS                                                                                \
    {"gains"}, {"pending"}, {"controller"}, {"keywords"}, {"reference"}, {"noise"}, {"disturbance"}, \
        {"disturbed_output"}, {"y"}, {"u"}
// Adjacent string literals join at compile time, so each declaration below puts its own first
// sentence in front of this shared text. Both macros are undefined once the two declarations are
// made.
#define OVIK_LOOP_DOC                                                                                         \
    "The controller class named `controller`, made from the constructor `keywords`, against the plant, "   \
    "whose input passes stage by stage through `gains` (one factor per channel) and `pending` (the inputs " \
    "a stage holds back, oldest first). `reference`, `noise` and `disturbance` (at the output when "         \
    "`disturbed_output`, else at the input; `noise` and `disturbance` may be None) hold one row per "       \
    "sample; the rows of `y` and `u` receive the samples that ran.\n\nReturns (samples run, whether the "   \
    "input rather than the output of the next sample was not finite)."

// The names listed here are the keys that `narx_loop` and `convert_loop_arguments` look up with
// `args["..."]`, so a renamed parameter must change in both places.
constexpr auto kNarxLoop = function("narx_loop",
                                    {{"loops"}, {"coefficients"}, {"places"}, {"y_past"}, {"u_past"}, OVIK_LOOP_PARAMS},
                                    "Runs the closed loop of a polynomial NARX model. " OVIK_LOOP_DOC);
constexpr auto kLinearLoop = function("linear_loop", {{"a"}, {"b"}, {"c"}, {"x"}, OVIK_LOOP_PARAMS},
                                      "Runs the closed loop of x(k+1) = A x(k) + B u(k), y(k) = C x(k). " OVIK_LOOP_DOC);
#undef OVIK_LOOP_PARAMS
#undef OVIK_LOOP_DOC

// The converted arguments every loop shares.
struct LoopArguments {
    // One inner vector per stage of the input path, with one factor per channel.
    Rows gains;
    Rows pending;
    std::string controller;
    // Borrowed from the call's arguments: no reference is taken here, so it must not be kept
    // beyond the call.
    PyObject* keywords = nullptr;
    // These belong to the entry function's local `LoopArguments`, which outlives the run, so their
    // values can be read and written while the interpreter lock is released. `y` and `u` are the
    // outputs.
    DoubleBuffer reference, noise, disturbance, y, u;
    bool disturbed_output = false;
};

// Fills `out` from the shared parameters. The chain stops at the first argument that fails, whose
// exception is the one the caller sees; `out` is then only partly filled and must not be used.
template <const auto& Decl>
bool convert_loop_arguments(const Arguments<Decl>& args, LoopArguments& out) {
    // Stored before its type is known: `check_dict` below must succeed before anything iterates
    // over it.
    out.keywords = args["keywords"].value;
    return convert(args["gains"], out.gains) && convert(args["pending"], out.pending) &&
           convert(args["controller"], out.controller) && check_dict(args["keywords"]) &&
           out.reference.acquire(args["reference"], false) && out.noise.acquire(args["noise"], false, true) &&
           out.disturbance.acquire(args["disturbance"], false, true) &&
           convert(args["disturbed_output"], out.disturbed_output) && out.y.acquire(args["y"], true) &&
           out.u.acquire(args["u"], true);
}

// The record of the constructor keywords given, the others at their defaults. One pass over the
// dict finds each keyword's field (no field name made into a Python string, the tuner calls this
// thousands of times); the values are held until converted, since a value's __float__ may change
// the dict and drop the others.
template <const auto& Fields, class Record>
bool keywords_to_record(PyObject* keywords, Record& record) {
    // Slot i belongs to `Fields[i]`. Slots start null, and one still null after the pass marks a
    // keyword not given, whose field keeps the default already in `record`.
    constexpr std::size_t count = std::size(Fields);
    std::array<PyObject*, count> given{};
    // Drops the references the slots hold, null ones included. Each way out of the function after
    // the pass has begun must call it exactly once.
    const auto release = [&given] {
        for (PyObject* value : given) Py_XDECREF(value);
    };
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(keywords, &position, &key, &value)) {
        std::size_t field = 0;
        // A key that is not a str matches no field and so ends at `count`, like a misspelt one.
        // The comparison needs null-terminated names, which the table's string literals provide.
        while (field < count && !(PyUnicode_Check(key) &&
                                  PyUnicode_CompareWithASCIIString(key, Fields[field].name.data()) == 0)) {
            ++field;
        }
        if (field == count) {
            release();
            PyErr_Format(PyExc_TypeError, "keywords has no constructor parameter %R", key);
            return false;
        }
        Py_XDECREF(given[field]);  // a second key of equal text (a str subclass) replaces the first
        // `PyDict_Next` only lends the value, so the slot takes a reference of its own.
        given[field] = Py_NewRef(value);
    }
    // Conversion waits until the iteration is over, because a `__float__` that changed the dict
    // during `PyDict_Next` would invalidate the pass. It stops at the first field that fails, and
    // the references are released either way.
    const bool converted = for_each_field<Fields>([&](auto index) {
        constexpr std::size_t i = decltype(index)::value;
        return convert_given(Argument{given[i], "keywords"}, record.*field_member<Fields, i>);
    });
    release();
    return converted;
}

// The interpreter lock is released while the loop runs: other threads' loops run beside it.
class ReleasedInterpreter {
public:
    ReleasedInterpreter() : state_(PyEval_SaveThread()) {}
    // A copy would restore the same thread state a second time, so copying is ruled out.
    ReleasedInterpreter(const ReleasedInterpreter&) = delete;
    ReleasedInterpreter& operator=(const ReleasedInterpreter&) = delete;
    ~ReleasedInterpreter() { PyEval_RestoreThread(state_); }

private:
    PyThreadState* state_;
};

// Last step for every combination of controller and plant: raises the error if the controller
// could not be made, otherwise runs the loop and returns its ending as a tuple.
template <class Controller, class Plant>
PyObject* run_made(std::expected<Controller, Error>&& made, Plant& plant, loop::InputPath& path,
                   const loop::Signals& signals) {
    if (!made) return raise_core_error(made.error());
    std::vector<double> measured(signals.width), applied(signals.width);
    loop::Ending ending;
    {
        // The inner scope ends before the result is built, because creating Python objects needs
        // the lock back. Nothing inside it may touch a Python object. The destructor also takes
        // the lock back if an exception leaves the loop.
        ReleasedInterpreter released;
        ending = loop::run(*made, plant, path, signals, measured, applied);
    }
    return steal_tuple({PyLong_FromSize_t(ending.samples), PyBool_FromLong(ending.input_not_finite)});
}

// Turns the runtime choice between single-loop and multi-loop into a concrete controller type.
// Keywords are converted before the widths are compared, so an unknown keyword is reported ahead
// of a mismatch with the plant.
template <Form F, class Plant>
PyObject* run_form(bool multi_loop, PyObject* keywords, Plant& plant, loop::InputPath& path,
                   const loop::Signals& signals) {
    using Controllers = loop::Controllers<F>;
    if (multi_loop) {
        loop::MultiLoopConfig config = loop::multi_loop_defaults(F);
        if (!keywords_to_record<loop::kMultiLoopFields>(keywords, config)) return nullptr;
        // `dim` may come from the keywords or from the defaults; either way it must equal the
        // plant's width. A plant of 3 loops with `dim` 2 is refused here, before a controller is
        // made.
        if (config.dim != signals.width) {
            return value_error("keywords give dim " + std::to_string(config.dim) + ", the plant has " +
                               std::to_string(signals.width) + " loops");
        }
        return run_made(Controllers::MultiLoop::create(config), plant, path, signals);
    }
    loop::SingleLoopConfig config = loop::single_loop_defaults(F);
    if (!keywords_to_record<loop::kSingleLoopFields>(keywords, config)) return nullptr;
    if (signals.width != 1) {
        return value_error("controller is single-loop, the plant has " + std::to_string(signals.width) + " loops");
    }
    return run_made(Controllers::SingleLoop::create(config), plant, path, signals);
}

// Checks that every signal holds whole rows of the plant's width, as many as the reference.
bool check_signals(const LoopArguments& args, std::size_t width) {
    // Counts values, not rows: with width 2, 6 values are 3 samples, while 5 values are refused.
    // `width` must not be zero, as it is the divisor.
    const std::size_t values = args.reference.values().size();
    if (values == 0 || values % width != 0) {
        value_error("reference must hold at least one row of " + std::to_string(width) + " values, got " +
                    std::to_string(values) + " values");
        return false;
    }
    // `optional` marks the signals that may be None, which show up here with size 0.
    const struct {
        const char* name;
        std::size_t size;
        bool optional;
    } others[] = {{"noise", args.noise.values().size(), true},
                  {"disturbance", args.disturbance.values().size(), true},
                  {"y", args.y.values().size(), false},
                  {"u", args.u.values().size(), false}};
    // Comparing totals is enough, since all signals share one width. For a reference of 6 values,
    // a `noise` of 0 or 6 passes, but a `y` of 0 is refused.
    for (const auto& other : others) {
        if (other.size != values && !(other.optional && other.size == 0)) {
            value_error(std::string(other.name) + " holds " + std::to_string(other.size) +
                        " values, the reference " + std::to_string(values));
            return false;
        }
    }
    if (args.disturbed_output && args.disturbance.values().empty()) {
        value_error("disturbed_output needs a disturbance");
        return false;
    }
    return true;
}

// Checks the plant, the controller name, the signals and the input path in that order, and reports
// the first failure as ValueError. The width that the later checks use comes from the plant, so
// the plant must be checked first.
template <class Plant>
PyObject* run_plant(std::expected<Plant, std::string>&& plant, const LoopArguments& args) {
    if (!plant) return value_error(plant.error());
    const std::size_t width = plant->width();
    const auto kind = loop::controller_kind(args.controller);
    if (!kind) return value_error("controller names no ovik controller class: '" + args.controller + "'");
    if (!check_signals(args, width)) return nullptr;
    // Path and plant are built afresh for each call and passed on by mutable reference, so
    // whatever a run changes in them does not reach the next call.
    auto path = loop::InputPath::create(width, args.gains, args.pending);
    if (!path) return value_error(path.error());
    // Filled by position: `noise` and `disturbance`, or `y` and `u`, could be swapped without a
    // type error, so the order must follow the members of `loop::Signals`.
    const loop::Signals signals{width,           args.reference.values(), args.noise.values(),
                                args.disturbance.values(), args.disturbed_output, args.y.values(),
                                args.u.values()};
    // The form is a template argument of `run_form`, so this switch is where the name given at run
    // time selects the compiled loop.
    switch (kind->form) {
        case Form::Cfdl: return run_form<Form::Cfdl>(kind->multi_loop, args.keywords, *plant, *path, signals);
        case Form::Pfdl: return run_form<Form::Pfdl>(kind->multi_loop, args.keywords, *plant, *path, signals);
        case Form::Ffdl: return run_form<Form::Ffdl>(kind->multi_loop, args.keywords, *plant, *path, signals);
    }
    return nullptr;
}

PyObject* narx_loop(const Arguments<kNarxLoop>& args) {
    std::uint64_t loops;
    Rows coefficients;
    std::vector<std::vector<std::vector<std::uint64_t>>> places;
    std::vector<double> y_past, u_past;
    LoopArguments common;
    // The plant's own arguments are converted before the shared ones. `loops` has no initial value
    // and is read only after its conversion has succeeded.
    if (!convert(args["loops"], loops) || !convert(args["coefficients"], coefficients) ||
        !convert(args["places"], places) || !convert(args["y_past"], y_past) || !convert(args["u_past"], u_past) ||
        !convert_loop_arguments(args, common))
        return nullptr;
    // A plant that `create` refuses is not handled here: the expected value goes to `run_plant`,
    // which raises its message.
    return run_plant(loop::NarxPlant::create(loops, coefficients, places, y_past, u_past), common);
}

// Same course as `narx_loop` with the matrices of a linear model. `x` is converted into a local
// vector, so the caller's object is not what the run works on.
PyObject* linear_loop(const Arguments<kLinearLoop>& args) {
    Rows a, b, c;
    std::vector<double> x;
    LoopArguments common;
    if (!convert(args["a"], a) || !convert(args["b"], b) || !convert(args["c"], c) || !convert(args["x"], x) ||
        !convert_loop_arguments(args, common))
        return nullptr;
    return run_plant(loop::LinearPlant::create(a, b, c, x), common);
}

// Python reads the table up to the null entry, so new functions go above it.
PyMethodDef functions[] = {
    method_def<kNarxLoop, narx_loop>(),
    method_def<kLinearLoop, linear_loop>(),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_ovik_loop",
    "Closed loops of a controller and a plant model, run entirely in C++.",
    0,
    functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace ovik::py

// Multi-phase initialisation: this returns the definition and the interpreter creates the module
// from it, so `module_def` must have static lifetime.
PyMODINIT_FUNC PyInit__ovik_loop() { return PyModuleDef_Init(&ovik::py::module_def); }
