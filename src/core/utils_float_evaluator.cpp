#include "core/utils_float_evaluator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/ascii_case.h"

namespace qel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whole part of x as a 32-bit integer; false for NaN and values out of range.
bool trunc_int32(double x, int32_t& out) {
  const double t = std::trunc(x);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return false;
  out = static_cast<int32_t>(t);
  return true;
}

// Nearest integer, ties to even, whatever the floating-point rounding mode.
double round_half_even(double x) {
  const double r = std::round(x);  // ties away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return r;
}

double to_int32_or_nan(double x) {
  int32_t v = 0;
  return trunc_int32(x, v) ? v : kNaN;
}

double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::tan(x); }
double f_asin(double x) { return std::asin(x); }
double f_acos(double x) { return std::acos(x); }
double f_atan(double x) { return std::atan(x); }
double f_sinh(double x) { return std::sinh(x); }
double f_cosh(double x) { return std::cosh(x); }
double f_tanh(double x) { return std::tanh(x); }
double f_asinh(double x) { return std::asinh(x); }
double f_acosh(double x) { return std::acosh(x); }
double f_atanh(double x) { return std::atanh(x); }
double f_sqrt(double x) { return std::sqrt(x); }
double f_exp(double x) { return std::exp(x); }
double f_log(double x) { return std::log10(x); }
// "ln" is the base-2 logarithm here, not the natural one: the natural
// logarithm times 1/ln 2. Stored expressions rely on this meaning.
double f_ln(double x) { return std::log(x) * 1.4426950408889634; }
double f_logn(double a, double b) { return std::log(b) / std::log(a); }
double f_max(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return a > b ? a : b;
}
double f_min(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kNaN;
  return a < b ? a : b;
}
double f_abs(double x) { return std::fabs(x); }
double f_ceil(double x) { return to_int32_or_nan(std::ceil(x)); }
double f_floor(double x) { return to_int32_or_nan(std::floor(x)); }
double f_round(double x) {
  const double r = round_half_even(x);
  return (r >= -9223372036854775808.0 && r < 9223372036854775808.0) ? r : kNaN;
}
double f_squish(double x) { return 1.0 / (1.0 + std::exp(4.0 * x)); }
double f_gauss(double x) { return std::exp(-x * x / 2.0) / std::sqrt(2.0 * 3.141592653589793); }
double f_mod(double a, double b) {
  const double q = to_int32_or_nan(std::floor(a / b));
  return a - q * b;
}
double f_eq(double a, double b) { return a == b ? 1 : 0; }
double f_gt(double a, double b) { return a > b ? 1 : 0; }
double f_gte(double a, double b) { return a >= b ? 1 : 0; }
double f_lt(double a, double b) { return a < b ? 1 : 0; }
double f_lte(double a, double b) { return a <= b ? 1 : 0; }
double f_isnan(double x) { return std::isnan(x) ? 1 : 0; }

// Fibonacci by halving: fib(2k+1) = fib(k)^2 + fib(k+1)^2,
// fib(2k) = (2 fib(k+1) - fib(k)) fib(k). Past 1476 the number exceeds the
// double range; answering infinity there also keeps the work bounded (the
// halving does not share its sub-results, so its cost grows with x).
double f_fib(double x) {
  if (x == 0) return 0;
  if (std::isnan(x)) return kNaN;
  if (x < 3) return 1;
  const double n = std::trunc(x);
  if (n > 1476) return std::numeric_limits<double>::infinity();
  const double a = f_fib(x / 2);
  const double b = f_fib(x / 2 + 1);
  if (std::fmod(n, 2.0) != 0) return a * a + b * b;
  return (2 * b - a) * a;
}

class Tident_ld : public TIdent_1param {
 public:
  double res(TEvaluator& node) override;
};

class Tident_st : public TIdent_2param {
 public:
  double res(TEvaluator& node) override;
};

class Tident_while : public TIdent_2param {
 public:
  double res(TEvaluator& node) override;
};

class Tident_for : public TIdent_2param {
 public:
  double res(TEvaluator& node) override;
};

class Tident_random : public TIdent_1param {
 public:
  double res(TEvaluator& node) override;
};

class Tident_randg : public TIdent_2param {
 public:
  double res(TEvaluator& node) override;
};

size_t variable_index(double x) {
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  if (t <= 0) return 0;
  if (t >= 15) return 15;
  return static_cast<size_t>(t);
}

double Tident_ld::res(TEvaluator& node) { return node.p->variables[variable_index(node.param0->eval())]; }

double Tident_st::res(TEvaluator& node) {
  const double v = node.param1->eval();
  const double i = node.param0->eval();
  node.p->variables[variable_index(i)] = v;
  return v;
}

double Tident_while::res(TEvaluator& node) {
  double last = kNaN;
  while (node.param0->eval() != 0) {  // NaN is not 0
    if (!node.p->take_loop_step()) return kNaN;
    last = node.param1->eval();
  }
  return last;
}

double Tident_for::res(TEvaluator& node) {
  int32_t count = 0;
  if (!trunc_int32(node.param0->eval(), count)) count = 0;
  if (count < 1) return kNaN;
  Texpression_evaluator& p = *node.p;
  const int32_t saved = p.loopvar;
  double last = kNaN;
  for (int32_t i = 1; i <= count; ++i) {
    if (!p.take_loop_step()) {
      last = kNaN;
      break;
    }
    p.loopvar = i;
    last = node.param1->eval();
  }
  p.loopvar = saved;
  return last;
}

double Tident_random::res(TEvaluator& node) {
  int32_t n = 0;
  if (!trunc_int32(std::ceil(node.param0->eval()), n) || n <= 0) return 0;
  return static_cast<double>(std::uniform_int_distribution<int32_t>(0, n - 1)(node.p->random_engine()));
}

double Tident_randg::res(TEvaluator& node) {
  const double mean = node.param0->eval();
  const double deviation = node.param1->eval();
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  auto& rng = node.p->random_engine();
  double u = 0, s = 0;
  do {
    u = uniform(rng);
    const double v = uniform(rng);
    s = u * u + v * v;
  } while (s >= 1 || s == 0);  // s = 0 would divide by zero
  return u * std::sqrt(-2 * std::log(s) / s) * deviation + mean;
}

bool less_ci(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_to_lower(a[i]));
    const auto y = static_cast<unsigned char>(ascii_to_lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool is_blank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// Carries the message as a whole string: it may hold a null character.
struct ParseError {
  std::string message;
};

}  // namespace

// ---------------------------------------------------------------- identifiers and nodes

double TIdent_spfunc::res(TEvaluator& node) { return func(node.param0->eval()); }

double TIdent_spefunc::res(TEvaluator& node) {
  const double x = node.param0->eval();
  const double r = func(x);
  if (std::isinf(r) && std::isfinite(x)) return std::numeric_limits<double>::max();
  if (std::isnan(r) && !std::isnan(x)) return 0;
  return r;
}

double Tident_spofunc::res(TEvaluator& node) { return func(node.p->opaque(), node.param0->eval()); }

double TIdent_dpfunc::res(TEvaluator& node) {
  const double a = node.param0->eval();
  const double b = node.param1->eval();
  return func(a, b);
}

double Tident_dpofunc::res(TEvaluator& node) {
  const double a = node.param0->eval();
  const double b = node.param1->eval();
  return func(node.p->opaque(), a, b);
}

double Tident_loopvar::res(TEvaluator& node) { return node.p->loopvar; }

double TEvaluator::eval() {
  switch (expr_type) {
    case e_value: return value;
    case e_ident: return func->res(*this) * value;
    case e_last:
      if (param0) param0->eval();
      return value * param1->eval();
    default: break;
  }
  const double a = param0->eval();
  const double b = param1->eval();
  switch (expr_type) {
    case e_pow: return std::pow(a, b) * value;
    case e_mul: return a * b * value;
    case e_div: return a / b * value;
    case e_add: return (a + b) * value;
    default: return kNaN;
  }
}

// ---------------------------------------------------------------- parser

class Texpression_evaluator::Parser {
 public:
  Parser(Texpression_evaluator& owner, std::string_view text) : p_(owner), s_(text) {}

  std::unique_ptr<TEvaluator> run() {
    auto tree = expression();
    skip_blanks();
    if (pos_ < s_.size())
      fail("Invalid chars '" + std::string(s_.substr(pos_)) + "' at the end of expression");
    return tree;
  }

  size_t pos() const { return pos_; }

 private:
  [[noreturn]] void fail(const std::string& message) { throw ParseError{message}; }

  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void skip_blanks() {
    while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
  }
  // The character at the position as text (a whole UTF-8 sequence), or the null character at the end.
  std::string char_here() const {
    if (pos_ >= s_.size()) return std::string(1, '\0');
    size_t end = pos_ + 1;
    if (static_cast<unsigned char>(s_[pos_]) >= 0xC0)
      while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) ++end;
    return std::string(s_.substr(pos_, end - pos_));
  }

  std::unique_ptr<TEvaluator> node(Eexpr_type type, std::unique_ptr<TEvaluator> a, std::unique_ptr<TEvaluator> b) {
    auto n = std::make_unique<TEvaluator>(p_, type);
    n->height = 1 + std::max(a ? a->height : 0, b ? b->height : 0);
    if (n->height > kMaxTreeHeight) fail("Expression too complex");
    n->param0 = std::move(a);
    n->param1 = std::move(b);
    return n;
  }

  std::unique_ptr<TEvaluator> expression() {
    auto left = sub_expression();
    for (;;) {
      skip_blanks();
      if (peek() != ';') return left;
      ++pos_;
      auto right = sub_expression();
      left = node(e_last, std::move(left), std::move(right));
    }
  }

  // The operator stays in front of the next term and becomes its sign.
  std::unique_ptr<TEvaluator> sub_expression() {
    auto left = term();
    for (;;) {
      skip_blanks();
      if (peek() != '+' && peek() != '-') return left;
      auto right = term();
      left = node(e_add, std::move(left), std::move(right));
    }
  }

  std::unique_ptr<TEvaluator> term() {
    auto left = factor();
    for (;;) {
      skip_blanks();
      const char c = peek();
      if (c != '*' && c != '/') return left;
      ++pos_;
      auto right = factor();
      left = node(c == '*' ? e_mul : e_div, std::move(left), std::move(right));
    }
  }

  std::unique_ptr<TEvaluator> factor() {
    auto left = primary();
    for (;;) {
      skip_blanks();
      if (peek() != '^') return left;
      ++pos_;
      auto right = primary();
      left = node(e_pow, std::move(left), std::move(right));
    }
  }

  struct NestingGuard {
    explicit NestingGuard(Parser& parser) : p(parser) {
      if (++p.nesting_ > kMaxNesting) p.fail("Expression too complex");
    }
    ~NestingGuard() { --p.nesting_; }
    Parser& p;
  };

  std::unique_ptr<TEvaluator> primary() {
    NestingGuard guard(*this);
    bool negative = false;
    for (;;) {
      skip_blanks();
      if (peek() == '+') {
        ++pos_;
      } else if (peek() == '-') {
        negative = !negative;
        ++pos_;
      } else {
        break;
      }
    }
    if (pos_ >= s_.size()) fail("Expression expected, but end found");
    const char c = peek();
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) {
      auto n = node(e_value, nullptr, nullptr);
      n->value = negative ? -number() : number();
      return n;
    }
    if (c == '(') {
      ++pos_;
      skip_blanks();
      if (peek() == ')') fail("Expression expected but ')' found");
      auto inner = expression();
      skip_blanks();
      if (peek() != ')') fail("')' expected, but '" + char_here() + "' found");
      ++pos_;
      if (negative) inner->value = -inner->value;
      return inner;
    }
    if (is_ident_char(c)) return identifier(negative);
    fail("Expression expected");
  }

  std::unique_ptr<TEvaluator> identifier(bool negative) {
    const size_t start = pos_;
    while (pos_ < s_.size() && is_ident_char(s_[pos_])) ++pos_;
    const std::string_view name = s_.substr(start, pos_ - start);
    bool found = false;
    const int index = p_.FindIdent(name, found);
    if (!found) fail("Undeclared identifier: '" + std::string(name) + "'");
    TIdent_Func* func = p_.Idents[static_cast<size_t>(index)].second.get();

    skip_blanks();
    const int count = func->param_count;
    std::unique_ptr<TEvaluator> arg0, arg1;
    if (count == 0) {
      if (peek() == '(') fail("Missing operator or semicolon");
    } else {
      const std::string not_enough = "Not enough actual parameters (" + std::to_string(count) + ")";
      if (peek() != '(') fail(not_enough);
      ++pos_;
      skip_blanks();
      if (peek() == ')') fail("Expression expected but ')' found");
      NestingGuard guard(*this);
      arg0 = expression();
      if (count >= 2) {
        skip_blanks();
        if (peek() != ',') fail(not_enough);
        ++pos_;
        arg1 = expression();
      }
      skip_blanks();
      if (peek() != ')') fail("')' expected, but '" + char_here() + "' found");
      ++pos_;
    }
    auto n = node(e_ident, std::move(arg0), std::move(arg1));
    n->func = func;
    n->value = negative ? -1 : 1;
    return n;
  }

  // Digits with at most one point, an optional exponent, then an optional
  // prefix letter (with "i" for powers of two) and an optional "B" (bytes to bits).
  double number() {
    std::string digits;   // significant digits kept (at most 18)
    int64_t shift = 0;    // decimal exponent of the last kept digit
    bool seen_point = false;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (is_digit(c)) {
        if (digits.empty() && c == '0') {
          if (seen_point) --shift;  // a leading zero only places the point
        } else if (digits.size() < 18) {
          digits += c;
          if (seen_point) --shift;
        } else if (!seen_point) {
          ++shift;  // dropped digits still count towards the magnitude
        }
      } else if (c == '.' && !seen_point) {
        seen_point = true;
      } else {
        break;
      }
      ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      bool minus = false;
      if (peek() == '+' || peek() == '-') {
        minus = peek() == '-';
        ++pos_;
      }
      int64_t exponent = 0;
      while (is_digit(peek())) {
        if (exponent < 100000) exponent = exponent * 10 + (peek() - '0');
        ++pos_;
      }
      shift += minus ? -exponent : exponent;
    }
    shift = std::clamp<int64_t>(shift, -511, 511);  // far beyond the double range either way

    int prefix = 0;
    bool has_prefix = true;
    switch (peek()) {
      case 'y': prefix = -24; break;
      case 'z': prefix = -21; break;
      case 'a': prefix = -18; break;
      case 'f': prefix = -15; break;
      case 'p': prefix = -12; break;
      case 'n': prefix = -9; break;
      case 'u': prefix = -6; break;
      case 'm': prefix = -3; break;
      case 'c':
      case '%': prefix = -2; break;
      case 'd': prefix = peek(1) == 'a' ? 1 : -1; break;
      case 'h': prefix = 2; break;
      case 'k':
      case 'K': prefix = 3; break;
      case 'M': prefix = 6; break;
      case 'G': prefix = 9; break;
      case 'T': prefix = 12; break;
      case 'P': prefix = 15; break;
      case 'Z': prefix = 21; break;
      case 'Y': prefix = 24; break;
      default:
        if (peek() == '\xC2' && peek(1) == '\xB5') {  // the micro sign in UTF-8
          prefix = -6;
          ++pos_;
        } else {
          has_prefix = false;
        }
    }
    double binary_factor = 1;
    if (has_prefix) {
      pos_ += (peek() == 'd' && peek(1) == 'a') ? 2 : 1;
      if (peek() == 'i') {
        ++pos_;
        binary_factor = std::exp2(10.0 * prefix / 3.0);
      } else {
        shift += prefix;  // exact: folded into the decimal conversion
      }
    }
    double value = 0;
    if (!digits.empty()) {
      const std::string text = digits + "e" + std::to_string(shift);
      const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
      if (result.ec == std::errc::result_out_of_range)
        value = shift > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    value *= binary_factor;
    if (peek() == 'B') {
      ++pos_;
      value *= 8;
    }
    return value;
  }

  Texpression_evaluator& p_;
  std::string_view s_;
  size_t pos_ = 0;
  int nesting_ = 0;
};

// ---------------------------------------------------------------- Texpression_evaluator

Texpression_evaluator::Texpression_evaluator() : rng_(std::random_device{}()) { AddBuiltIn(); }

Texpression_evaluator::~Texpression_evaluator() { Clear(false); }

int Texpression_evaluator::FindIdent(std::string_view name, bool& found) const {
  auto less = [this](std::string_view a, std::string_view b) { return case_sensitive_ ? a < b : less_ci(a, b); };
  auto it = std::lower_bound(Idents.begin(), Idents.end(), name,
                             [&](const auto& entry, std::string_view key) { return less(entry.first, key); });
  found = it != Idents.end() && !less(name, it->first);
  return static_cast<int>(it - Idents.begin());
}

void Texpression_evaluator::RepointTree(TEvaluator* node, TIdent_Func* from, TIdent_Func* to) {
  if (node == nullptr) return;
  if (node->func == from) node->func = to;
  RepointTree(node->param0.get(), from, to);
  RepointTree(node->param1.get(), from, to);
}

int Texpression_evaluator::AddIdent(std::string_view name, std::unique_ptr<TIdent_Func> ident) {
  if (!ident) return -1;
  bool found = false;
  const int index = FindIdent(name, found);
  if (!found) {
    Idents.insert(Idents.begin() + index, {std::string(name), std::move(ident)});
    return index;
  }
  // The parsed tree must not keep pointing at the identifier being freed:
  // it follows the new one, or is dropped when the arguments no longer fit.
  auto& slot = Idents[static_cast<size_t>(index)].second;
  if (root) {
    if (slot->param_count == ident->param_count)
      RepointTree(root.get(), slot.get(), ident.get());
    else
      root.reset();
  }
  slot = std::move(ident);
  return index;
}

int Texpression_evaluator::AddConstant(std::string_view name, double constant) {
  return AddIdent(name, std::make_unique<Tident_const>(constant));
}
int Texpression_evaluator::Addspfunc(std::string_view name, TSingleparamFunc func) {
  return AddIdent(name, std::make_unique<TIdent_spfunc>(func));
}
int Texpression_evaluator::Addspfunc(std::string_view name, TSingleparamWithOpaqueFunc func) {
  return AddIdent(name, std::make_unique<Tident_spofunc>(func));
}
int Texpression_evaluator::Adddpfunc(std::string_view name, TDoubleParamFunc func) {
  return AddIdent(name, std::make_unique<TIdent_dpfunc>(func));
}
int Texpression_evaluator::Adddpfunc(std::string_view name, TDoubleParamWithOpaqueFunc func) {
  return AddIdent(name, std::make_unique<Tident_dpofunc>(func));
}

void Texpression_evaluator::Clear(bool keep_builtin) {
  root.reset();
  Idents.clear();
  if (keep_builtin) AddBuiltIn();
}

void Texpression_evaluator::SetCaseSensitive(bool value) {
  if (value == case_sensitive_) return;
  case_sensitive_ = value;
  std::stable_sort(Idents.begin(), Idents.end(), [this](const auto& a, const auto& b) {
    return case_sensitive_ ? a.first < b.first : less_ci(a.first, b.first);
  });
}

void Texpression_evaluator::AddBuiltIn() {
  AddConstant("pi", 3.141592653589793);
  AddConstant("e", 2.718281828459045);
  AddConstant("nan", kNaN);
  AddIdent("loopvar", std::make_unique<Tident_loopvar>());
  const std::pair<const char*, TSingleparamFunc> one[] = {
      {"sin", f_sin},     {"cos", f_cos},       {"asin", f_asin},   {"acos", f_acos},   {"atan", f_atan},
      {"sinh", f_sinh},   {"cosh", f_cosh},     {"tanh", f_tanh},   {"asinh", f_asinh}, {"acosh", f_acosh},
      {"atanh", f_atanh}, {"sqrt", f_sqrt},     {"exp", f_exp},     {"log", f_log},     {"ln", f_ln},
      {"abs", f_abs},     {"ceil", f_ceil},     {"floor", f_floor}, {"round", f_round}, {"squish", f_squish},
      {"gauss", f_gauss}, {"isnan", f_isnan},   {"fib", f_fib},
  };
  for (const auto& [name, func] : one) Addspfunc(name, func);
  AddIdent("tan", std::make_unique<TIdent_spefunc>(f_tan));
  const std::pair<const char*, TDoubleParamFunc> two[] = {
      {"logn", f_logn}, {"max", f_max}, {"min", f_min}, {"mod", f_mod}, {"eq", f_eq},
      {"gt", f_gt},     {"gte", f_gte}, {"lt", f_lt},   {"lte", f_lte},
  };
  for (const auto& [name, func] : two) Adddpfunc(name, func);
  AddIdent("ld", std::make_unique<Tident_ld>());
  AddIdent("st", std::make_unique<Tident_st>());
  AddIdent("while", std::make_unique<Tident_while>());
  AddIdent("for", std::make_unique<Tident_for>());
  AddIdent("random", std::make_unique<Tident_random>());
  AddIdent("randg", std::make_unique<Tident_randg>());
}

bool Texpression_evaluator::parse(std::string_view S) {
  root.reset();
  Fparsed_string = std::string(S);
  Fchar_pos = 1;
  Ferror_text.clear();
  if (S.empty()) return false;
  Parser parser(*this, Fparsed_string);
  try {
    root = parser.run();
  } catch (const ParseError& error) {
    Ferror_text = error.message;
    root.reset();
  }
  Fchar_pos = static_cast<int>(parser.pos()) + 1;
  return root != nullptr;
}

bool Texpression_evaluator::take_loop_step() {
  if (loop_budget_ <= 0) {
    loop_cap_hit_ = true;
    return false;
  }
  --loop_budget_;
  return true;
}

double Texpression_evaluator::eval() {
  if (!root) return 0;
  variables.fill(0);
  loop_budget_ = kMaxLoopIterations;
  loop_cap_hit_ = false;
  const double result = root->eval();
  return loop_cap_hit_ ? kNaN : result;
}

double eval_float(std::string_view text, double default_value) {
  Texpression_evaluator parser;
  return parser.parse(text) ? parser.eval() : default_value;
}

int64_t eval_int(std::string_view text, int64_t default_value) {
  Texpression_evaluator parser;
  if (!parser.parse(text)) return default_value;
  const double r = round_half_even(parser.eval());
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return default_value;
  return static_cast<int64_t>(r);
}

}  // namespace qel
