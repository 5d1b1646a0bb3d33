// Arithmetic expressions typed by users or carried in option texts, such as
// 2*sin(pi/4)+1.5k: parsed once into a tree, evaluated as often as needed in
// double precision, with named constants and functions, sixteen variables and
// loops. Loops are bounded per evaluation, so no expression can hang its caller.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

class Texpression_evaluator;
class TEvaluator;

enum Eexpr_type : uint8_t { e_value, e_ident, e_pow, e_mul, e_div, e_add, e_last };

// A named identifier: a constant, a function of one or two arguments, or a
// special form (loops, variables). res gets the calling node and evaluates the
// node's arguments itself, as often as it needs.
class TIdent_Func {
 public:
  explicit TIdent_Func(uint8_t count) : param_count(count) {}
  virtual ~TIdent_Func() = default;
  TIdent_Func(const TIdent_Func&) = delete;
  TIdent_Func& operator=(const TIdent_Func&) = delete;

  virtual double res(TEvaluator& node) = 0;

  uint8_t param_count;
};

class Tident_const : public TIdent_Func {
 public:
  explicit Tident_const(double value) : TIdent_Func(0), constant(value) {}
  double res(TEvaluator&) override { return constant; }
  double constant;  // may be changed between evaluations (a frame time, say)
};

class TIdent_1param : public TIdent_Func {
 public:
  TIdent_1param() : TIdent_Func(1) {}
};

class TIdent_2param : public TIdent_Func {
 public:
  TIdent_2param() : TIdent_Func(2) {}
};

using TSingleparamFunc = double (*)(double);
using TSingleparamExtendedFunc = double (*)(double);
using TSingleparamWithOpaqueFunc = double (*)(void* opaque, double);
using TDoubleParamFunc = double (*)(double, double);
using TDoubleParamWithOpaqueFunc = double (*)(void* opaque, double, double);

class TIdent_spfunc : public TIdent_1param {
 public:
  explicit TIdent_spfunc(TSingleparamFunc f) : func(f) {}
  double res(TEvaluator& node) override;
  TSingleparamFunc func;
};

// Like TIdent_spfunc, but a failing function gives a number: an overflow the
// largest finite double, any other failure (a NaN from a number) 0.
class TIdent_spefunc : public TIdent_1param {
 public:
  explicit TIdent_spefunc(TSingleparamExtendedFunc f) : func(f) {}
  double res(TEvaluator& node) override;
  TSingleparamExtendedFunc func;
};

class Tident_spofunc : public TIdent_1param {
 public:
  explicit Tident_spofunc(TSingleparamWithOpaqueFunc f) : func(f) {}
  double res(TEvaluator& node) override;
  TSingleparamWithOpaqueFunc func;
};

class TIdent_dpfunc : public TIdent_2param {
 public:
  explicit TIdent_dpfunc(TDoubleParamFunc f) : func(f) {}
  double res(TEvaluator& node) override;
  TDoubleParamFunc func;
};

class Tident_dpofunc : public TIdent_2param {
 public:
  explicit Tident_dpofunc(TDoubleParamWithOpaqueFunc f) : func(f) {}
  double res(TEvaluator& node) override;
  TDoubleParamWithOpaqueFunc func;
};

// The counter of the innermost running for loop (0 outside any).
class Tident_loopvar : public TIdent_Func {
 public:
  Tident_loopvar() : TIdent_Func(0) {}
  double res(TEvaluator& node) override;
};

// One node of a parsed expression.
class TEvaluator {
 public:
  explicit TEvaluator(Texpression_evaluator& owner, Eexpr_type type) : p(&owner), expr_type(type) {}
  double eval();

  Texpression_evaluator* p;
  Eexpr_type expr_type;
  // e_value: the number; any other kind: a factor on the result (1 or -1).
  double value = 1;
  TIdent_Func* func = nullptr;  // e_ident only; owned by the parser
  std::unique_ptr<TEvaluator> param0, param1;
  int height = 1;  // levels of the subtree below and including this node
};

class Texpression_evaluator {
 public:
  // Loop steps (of all loops together) one evaluation may take; past it the
  // evaluation gives NaN.
  static constexpr int64_t kMaxLoopIterations = 1'000'000;
  // Parentheses and arguments nested deeper, or a tree taller, is refused.
  static constexpr int kMaxNesting = 256;
  static constexpr int kMaxTreeHeight = 2048;

  Texpression_evaluator();
  ~Texpression_evaluator();
  Texpression_evaluator(const Texpression_evaluator&) = delete;
  Texpression_evaluator& operator=(const Texpression_evaluator&) = delete;

  // Adds or replaces an identifier; the parser owns it from then on. Returns
  // its index in the sorted list (-1 for a null identifier). A parsed tree
  // follows a replaced identifier, or is dropped when the new one takes a
  // different number of arguments.
  int AddIdent(std::string_view name, std::unique_ptr<TIdent_Func> ident);
  int AddConstant(std::string_view name, double constant);
  int Addspfunc(std::string_view name, TSingleparamFunc func);
  int Addspfunc(std::string_view name, TSingleparamWithOpaqueFunc func);
  int Adddpfunc(std::string_view name, TDoubleParamFunc func);
  int Adddpfunc(std::string_view name, TDoubleParamWithOpaqueFunc func);
  // Frees the tree and every identifier; keep_builtin adds the built-ins again.
  void Clear(bool keep_builtin);

  // Parses S into the tree; false with error_text set when it is not an expression.
  bool parse(std::string_view S);
  // The value of the tree (0 without one); variables start at 0 every time.
  double eval();

  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value);
  void* opaque() const { return Fopaque; }
  void set_opaque(void* value) { Fopaque = value; }
  const std::string& parsed_string() const { return Fparsed_string; }
  int char_pos() const { return Fchar_pos; }
  const std::string& error_text() const { return Ferror_text; }
  int IdentCount() const { return static_cast<int>(Idents.size()); }

  std::array<double, 16> variables{};
  int32_t loopvar = 0;

  // Loop support for the identifiers: takes one step from this evaluation's
  // budget; false (and the evaluation's result NaN) when it is used up.
  bool take_loop_step();
  std::mt19937_64& random_engine() { return rng_; }

 private:
  class Parser;
  void AddBuiltIn();
  int FindIdent(std::string_view name, bool& found) const;
  void RepointTree(TEvaluator* node, TIdent_Func* from, TIdent_Func* to);

  std::vector<std::pair<std::string, std::unique_ptr<TIdent_Func>>> Idents;  // sorted by name
  bool case_sensitive_ = false;
  void* Fopaque = nullptr;
  std::string Fparsed_string;
  int Fchar_pos = 1;
  std::unique_ptr<TEvaluator> root;
  std::string Ferror_text;
  int64_t loop_budget_ = kMaxLoopIterations;
  bool loop_cap_hit_ = false;
  std::mt19937_64 rng_;
};

// The value of text, or default_value when it does not parse.
double eval_float(std::string_view text, double default_value);
// The value rounded to the nearest integer (ties to even), or default_value
// when the text does not parse or the value is no 64-bit integer (NaN, infinite).
int64_t eval_int(std::string_view text, int64_t default_value);

}  // namespace qel
