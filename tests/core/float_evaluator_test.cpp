#include "core/utils_float_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>

namespace qel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double value_of(const std::string& text) {
  Texpression_evaluator parser;
  EXPECT_TRUE(parser.parse(text)) << text << ": " << parser.error_text();
  return parser.eval();
}

// Expected values were computed apart from this code, with Python's math module.
TEST(FloatEvaluator, ValuesMatchAnIndependentCalculation) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      // grammar
      {"2+3*4", 14},
      {"(2+3)*4", 20},
      {"2^3^2", 64},  // left-associative
      {"-2^2", 4},    // the sign binds tighter than ^
      {"2-3^2", 11},  // ... also when it stems from a minus
      {"-(2+3)", -5},
      {"--(2+3)", 5},
      {"2*-3", -6},
      {"10/4", 2.5},
      {"1;2;3", 3},
      {" \t2 *\n( 1 +1 ) ", 4},
      {"2^0.5", 1.4142135623730951},
      {"1/3", 0.3333333333333333},
      {"0.1+0.2", 0.30000000000000004},
      {"2*sin(pi/4)+1.5k", 1501.414213562373},
      // constants, case-insensitive names
      {"pi", 3.141592653589793},
      {"PI", 3.141592653589793},
      {"e", 2.718281828459045},
      {"E^2", 7.3890560989306495},
      {"-pi/2", -1.5707963267948966},
      // functions
      {"sin(1)", 0.8414709848078965},
      {"cos(1)", 0.5403023058681398},
      {"tan(1)", 1.5574077246549023},
      {"tan(pi/2)", 1.633123935319537e+16},
      {"asin(0.5)", 0.5235987755982989},
      {"acos(0.5)", 1.0471975511965979},
      {"atan(2)", 1.1071487177940904},
      {"sinh(1)", 1.1752011936438014},
      {"cosh(1)", 1.5430806348152437},
      {"tanh(0.5)", 0.46211715726000974},
      {"asinh(2)", 1.4436354751788103},
      {"acosh(2)", 1.3169578969248166},
      {"atanh(0.5)", 0.5493061443340548},
      {"sqrt(2)", 1.4142135623730951},
      {"exp(1.5)", 4.4816890703380645},
      {"log(1000)", 3},
      {"log(2)", 0.3010299956639812},
      {"ln(8)", 2.9999999999999996},  // base 2
      {"ln(10)", 3.3219280948873626},
      {"logn(2, 1024)", 10},
      {"logn(10, 0.001)", -2.9999999999999996},
      {"max(1,2)", 2},
      {"min(1,2)", 1},
      {"abs(-2.5)", 2.5},
      {"ceil(2.1)", 3},
      {"floor(-2.1)", -3},
      {"round(2.5)", 2},
      {"round(3.5)", 4},
      {"round(-2.5)", -2},
      {"squish(0.25)", 0.2689414213699951},
      {"gauss(0)", 0.3989422804014327},
      {"gauss(1)", 0.24197072451914337},
      {"mod(-7,3)", 2},
      {"mod(7.5,2)", 1.5},
      {"eq(1,1)", 1},
      {"gt(1,2)", 0},
      {"gte(2,2)", 1},
      {"lt(1,2)", 1},
      {"lt(2,1)", 0},
      {"lte(3,2)", 0},
      {"isnan(nan)", 1},
      {"isnan(1)", 0},
      {"eq(nan,nan)", 0},
      {"fib(0)", 0},
      {"fib(-5)", 1},
      {"fib(2.5)", 1},
      {"fib(10)", 55},
      {"fib(11)", 89},
      {"fib(50)", 12586269025.0},
      {"fib(78)", 8944394323791464.0},
      {"fib(1e9)", kInf},
      // variables and loops
      {"st(0,5);ld(0)*2", 10},
      {"st(99,3);ld(15)", 3},
      {"st(-4,3);ld(0)", 3},
      {"for(4, st(1, ld(1)+loopvar))", 10},
      {"for(4, loopvar); loopvar", 0},
      {"for(3, for(2, st(2, ld(2)+1)))", 6},
      {"st(2,1); while(lt(ld(2), 100), st(2, ld(2)*2))", 128},
      // numbers and prefixes
      {"5%", 0.05},
      {"1.5k", 1500},
      {"2Ki", 2048},
      {"1KB", 8000},
      {"1B", 8},
      {"2Mi", 2097152},
      {"1GiB", 8589934592.0},
      {"3m", 0.003},
      {"2d", 0.2},
      {"2da", 20},
      {"7h", 700},
      {"3n", 3e-09},
      {"4\xC2\xB5", 4e-06},
      {"3ci", 0.029529399606911085},
      {"5mi", 0.0048828125},
      {".5", 0.5},
      {"5.", 5},
      {"1.5e3", 1500},
      {"2.5E-3", 0.0025},
      {"1e", 1},  // the exponent marker is taken even without digits
      {"1e3k", 1e6},
      {"123456789012345678901234", 1.2345678901234569e+23},
      {"0.0000000000000000001", 1e-19},
      {"1e400", kInf},
      {"1e-400", 0},
      {"1/0", kInf},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(value_of(c.text), c.expected) << c.text;
}

TEST(FloatEvaluator, InvalidOperationsGiveNaN) {
  const char* cases[] = {"sqrt(-1)", "nan", "0/0", "max(nan,1)", "min(1,nan)", "while(0,1)", "for(0,1)",
                         "ceil(1e10)", "mod(1,0)", "for(nan,1)", "(-8)^(1/3)"};
  for (const char* text : cases) EXPECT_TRUE(std::isnan(value_of(text))) << text;
  EXPECT_EQ(value_of("tan(1e400)"), 0) << "a failing tan gives 0";
}

TEST(FloatEvaluator, MalformedTextsGiveTheirMessage) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"max(1)", "Not enough actual parameters (2)"},
      {"max(1,2,3)", "')' expected, but ',' found"},
      {"pi(1)", "Missing operator or semicolon"},
      {"foo(1)", "Undeclared identifier: 'foo'"},
      {"x+1", "Undeclared identifier: 'x'"},
      {"2)", "Invalid chars ')' at the end of expression"},
      {"1 2 ", "Invalid chars '2 ' at the end of expression"},
      {"2+", "Expression expected, but end found"},
      {"(", "Expression expected, but end found"},
      {"   ", "Expression expected, but end found"},
      {"1;", "Expression expected, but end found"},
      {"()", "Expression expected but ')' found"},
      {"sin( )", "Expression expected but ')' found"},
      {"(2", std::string("')' expected, but '") + '\0' + "' found"},
      {"sin(1", std::string("')' expected, but '") + '\0' + "' found"},
      {"(1]", "')' expected, but ']' found"},
      {"(1\xC2\xB5\xC2\xB5", "')' expected, but '\xC2\xB5' found"},
      {"sin", "Not enough actual parameters (1)"},
      {"ln2", "Not enough actual parameters (1)"},
      {"2*/3", "Expression expected"},
      {"#", "Expression expected"},
      {".", "Expression expected"},
      {std::string("1+\0", 3), "Expression expected"},
  };
  for (const auto& c : cases) {
    Texpression_evaluator parser;
    EXPECT_FALSE(parser.parse(c.text)) << c.text;
    EXPECT_EQ(parser.error_text(), c.error) << c.text;
    EXPECT_EQ(parser.eval(), 0) << "no tree after a failed parse: " << c.text;
    EXPECT_EQ(parser.parsed_string(), c.text);
  }
}

TEST(FloatEvaluator, EmptyTextFailsWithoutMessage) {
  Texpression_evaluator parser;
  ASSERT_TRUE(parser.parse("2"));
  EXPECT_FALSE(parser.parse(""));
  EXPECT_EQ(parser.error_text(), "");
  EXPECT_EQ(parser.eval(), 0);
}

TEST(FloatEvaluator, HostileTextsAreRefusedNotCrashed) {
  const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  std::string chain = "1";
  for (int i = 0; i < 100000; ++i) chain += "+1";
  std::string calls;
  for (int i = 0; i < 50000; ++i) calls += "sin(";
  for (const std::string& text : {deep, chain, calls}) {
    Texpression_evaluator parser;
    EXPECT_FALSE(parser.parse(text));
    EXPECT_EQ(parser.error_text(), "Expression too complex");
  }
  std::string moderate = "0";
  for (int i = 0; i < 1000; ++i) moderate += "+1";
  EXPECT_EQ(value_of(moderate), 1000);
  EXPECT_EQ(value_of(std::string(200, '(') + "1" + std::string(200, ')')), 1);
  EXPECT_EQ(value_of("1" + std::string(100000, '0')), kInf);
}

TEST(FloatEvaluator, LoopsAreCappedAndTheNextEvaluationStartsAfresh) {
  const char* endless[] = {"while(1, 1)", "while(nan, 2)", "for(1e9, 1)", "for(2000, for(2000, 1))",
                           "for(1e9, 1); 5"};
  for (const char* text : endless) EXPECT_TRUE(std::isnan(value_of(text))) << text;

  Texpression_evaluator parser;
  ASSERT_TRUE(parser.parse("st(3, ld(3)+1); for(ld(3)*900000, 1)"));
  EXPECT_EQ(parser.eval(), 1) << "900000 steps fit";
  EXPECT_EQ(parser.eval(), 1) << "variables and the step budget start afresh";
  ASSERT_TRUE(parser.parse("for(2, loopvar)"));
  EXPECT_EQ(parser.eval(), 2);
}

TEST(FloatEvaluator, VariablesDoNotSurviveAnEvaluation) {
  Texpression_evaluator parser;
  ASSERT_TRUE(parser.parse("st(0,5)"));
  EXPECT_EQ(parser.eval(), 5);
  ASSERT_TRUE(parser.parse("ld(0)"));
  EXPECT_EQ(parser.eval(), 0);
}

double scaled(void* opaque, double x) { return x * *static_cast<double*>(opaque); }
double weighted(void* opaque, double a, double b) { return (a + b) * *static_cast<double*>(opaque); }
double hypot2(double a, double b) { return std::sqrt(a * a + b * b); }
double twice(double x) { return 2 * x; }

TEST(FloatEvaluator, OwnIdentifiersJoinAndReplaceSafely) {
  Texpression_evaluator parser;
  double factor = 3;
  parser.set_opaque(&factor);
  parser.Addspfunc("scale", scaled);
  parser.Adddpfunc("weigh", weighted);
  parser.Adddpfunc("hyp", hypot2);
  parser.Addspfunc("twice", twice);
  auto frame_time = std::make_unique<Tident_const>(2);
  Tident_const* t = frame_time.get();
  parser.AddIdent("T", std::move(frame_time));

  ASSERT_TRUE(parser.parse("scale(T) + weigh(1,1) + hyp(3,4) + twice(1)"));
  EXPECT_EQ(parser.eval(), 6 + 6 + 5 + 2);
  t->constant = 4;  // the per-frame value changes between evaluations
  EXPECT_EQ(parser.eval(), 12 + 6 + 5 + 2);
  parser.AddConstant("t", 10);  // replaced: the tree follows the new identifier
  EXPECT_EQ(parser.eval(), 30 + 6 + 5 + 2);
  parser.Addspfunc("T", twice);  // a different shape: the tree is dropped
  EXPECT_EQ(parser.eval(), 0);

  const int count = parser.IdentCount();
  parser.AddConstant("PI", 3);
  EXPECT_EQ(parser.IdentCount(), count) << "names are one entry whatever their case";
  ASSERT_TRUE(parser.parse("pi"));
  EXPECT_EQ(parser.eval(), 3);
}

TEST(FloatEvaluator, CaseSensitivityAndClear) {
  Texpression_evaluator parser;
  parser.SetCaseSensitive(true);
  EXPECT_FALSE(parser.parse("PI"));
  EXPECT_EQ(parser.error_text(), "Undeclared identifier: 'PI'");
  EXPECT_TRUE(parser.parse("pi"));
  parser.SetCaseSensitive(false);
  EXPECT_TRUE(parser.parse("Sin(Pi)+COS(0)"));

  parser.Clear(false);
  EXPECT_EQ(parser.IdentCount(), 0);
  EXPECT_EQ(parser.eval(), 0);
  EXPECT_FALSE(parser.parse("pi"));
  parser.Clear(true);
  EXPECT_TRUE(parser.parse("pi"));
}

TEST(FloatEvaluator, RandomDrawsStayInRange) {
  Texpression_evaluator parser;
  ASSERT_TRUE(parser.parse("random(9.5)"));
  bool seen_zero = false, seen_nine = false;
  for (int i = 0; i < 2000; ++i) {
    const double v = parser.eval();
    ASSERT_TRUE(v >= 0 && v <= 9 && v == std::floor(v)) << v;
    seen_zero |= v == 0;
    seen_nine |= v == 9;
  }
  EXPECT_TRUE(seen_zero && seen_nine);
  EXPECT_EQ(value_of("random(0)"), 0);
  EXPECT_EQ(value_of("random(-3)"), 0);
  EXPECT_EQ(value_of("randg(5, 0)"), 5);

  ASSERT_TRUE(parser.parse("randg(10, 2)"));
  double sum = 0, sum2 = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const double v = parser.eval();
    sum += v;
    sum2 += v * v;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 10, 0.3);
  EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 2, 0.3);
}

// Random token soup: every text either parses and evaluates, or fails with a message.
TEST(FloatEvaluator, RandomTextsParseOrFailCleanly) {
  const char* tokens[] = {"1", "0", "2.5", ".", "e", "E", "k", "Ki", "B", "%", "+", "-", "*", "/", "^", "(", ")",
                          ";", ",", " ", "pi", "sin", "max", "for", "while", "loopvar", "ld", "st", "fib", "x",
                          "\xC2\xB5", "\xC2", "\t"};
  std::mt19937 rng(1217);
  Texpression_evaluator parser;
  int parsed = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    const int length = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) text += tokens[rng() % std::size(tokens)];
    if (parser.parse(text)) {
      ++parsed;
      parser.eval();
    } else {
      EXPECT_FALSE(parser.error_text().empty()) << text;
    }
  }
  EXPECT_GT(parsed, 100);
}

TEST(FloatEvaluator, OneShotHelpers) {
  EXPECT_DOUBLE_EQ(eval_float("16/9", 0), 16.0 / 9.0);
  EXPECT_EQ(eval_float("16/", 1.5), 1.5);
  EXPECT_EQ(eval_int("2.5", 0), 2);
  EXPECT_EQ(eval_int("3.5", 0), 4);
  EXPECT_EQ(eval_int("-2.5", 0), -2);
  EXPECT_EQ(eval_int("1k", 0), 1000);
  EXPECT_EQ(eval_int("nan", 5), 5);
  EXPECT_EQ(eval_int("1e300", 6), 6);
  EXPECT_EQ(eval_int("x", -1), -1);
}

}  // namespace
}  // namespace qel
