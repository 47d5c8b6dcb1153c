/*
 * Tests the expression-tree nodes: their printed text, how operands are stored, dependency and
 * assignment-target queries, variable remapping, the binary record form, and constant folding
 * through ReplaceObjsWithVals. Trees are built with the CalcFixture helpers. Var and Time leaves
 * carry fixed ids, and Const values are created in the fixture's store. Most checks go through
 * Text, the streamed form of a node. The binary tests write a tree with Serialize, read it back
 * through CalcObjFactory and compare the text, then feed cut or hand-built records to the reader.
 * FoldingTest moves two variables out of the store into a map of known values before any tree is
 * folded.
 */
#include "calc_objs/calc_obj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/string_generator.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/binary_io.h"
#include "calc_objs/calc_obj_evaluator.h"
#include "calc_objs/calc_obj_factory.h"
#include "calc_test_util.h"
#include "data_vals/data_val.h"

namespace tvsim {
namespace {

using testing::CalcFixture;
using testing::Text;

// The alias lets the static builders be called without a fixture instance. Const still needs one,
// because its value is created in that fixture's store.
typedef CalcFixture F;

TEST(CalcObjTest, PrintsTextForm) {
  CalcFixture f;
  // The tree is v3 = 2*v4 + exponential(t) + root(0.5) + user_defined(v1) + if-then(v1, -1), which
  // touches unary, binary and n-ary kinds in one print.
  std::unique_ptr<CalcObj> tree(F::Op(
      ASSIGN_BINARY,
      {F::Var(3),
       F::Op(PLUS_NARY, {F::Op(TIMES_NARY, {f.Const(2), F::Var(4)}), F::Op(EXP_UNARY, {F::Time()}),
                         F::Op(ROOT_UNARY, {f.Const(0.5)}), F::Op(USER_DEFINED, {F::Var(1)}),
                         F::Op(IF_THEN_BINARY, {F::Var(1), f.Const(-1)})})}));
  // Variables print as name{global id}. The time leaf shows its id as -2.1, and constants print as
  // bare numbers.
  EXPECT_EQ(
      "(= v3{3} (+ (* 2 v4{4}) (exponential t{-2.1}) (root 0.5) ([user_defined] v1{1}) "
      "(if-then v1{1} -1)))",
      Text(*tree));
  // A kind with no operands still prints inside parentheses.
  EXPECT_EQ("(uniform_variate)", Text(*std::unique_ptr<CalcObj>(F::Op(UNIFORM_VARIATE, {}))));
  // flop_count counts operator nodes only. Here that is =, +, *, exponential, root, user_defined
  // and if-then, which makes seven. Leaves add nothing.
  EXPECT_EQ(7, tree->flop_count());  // operator nodes
}

// Nodes keep their first operands in the node and move to a heap array as
// they grow: every count across those boundaries keeps order and ownership.
TEST(CalcObjTest, OperandsKeepOrderAcrossGrowth) {
  // The counts include 0 for the empty case and pairs such as 8/9 and 16/17 that straddle sizes
  // where storage can move. With these, each growth step is crossed at least once.
  for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33}) {
    SCOPED_TRACE(n);
    // The node owns every operand added to it. The vector added only keeps the same pointers to
    // compare against.
    std::unique_ptr<CalcOperObj> sum(new CalcOperObj(PLUS_NARY));
    std::vector<CalcObj*> added;
    std::string text = "(+";
    for (int i = 0; i < n; ++i) {
      added.push_back(F::Var(i));
      sum->AddOperand(added.back());
      // The expected text grows in step with the operands, for example "(+ v0{0} v1{1}" after two.
      text += " v" + std::to_string(i) + "{" + std::to_string(i) + "}";
    }
    ASSERT_EQ(static_cast<size_t>(n), sum->operands().size());
    EXPECT_EQ(n == 0, sum->operands().empty());
    // The four-iterator form of std::equal also fails when the lengths differ, not only when an
    // element differs.
    EXPECT_TRUE(
        std::equal(added.begin(), added.end(), sum->operands().begin(), sum->operands().end()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(added[i], sum->operand(i));
    EXPECT_EQ(text + ")", Text(*sum));
  }
}

TEST(CalcObjTest, PrintsMatrixWithUnsetElement) {
  CalcFixture f;
  // A 2x1 matrix starts with one entry per element in cmm(), each keyed by Index(row, column).
  CalcMatrixObj matrix(2, 1);
  EXPECT_EQ(2u, matrix.cmm().size());
  matrix.cmm()[CalcMatrixObj::Index(0, 0)] = f.Const(1);
  // Only element (0,0) was given a tree, so the second one prints as NULL.
  EXPECT_EQ("[1 NULL]", Text(matrix));
}

// Each statement must fail an assertion whose text contains the given word. The three cases are
// printing a kind that has no name, building a variable with a negative reserved id, and building
// a constant with no value.
TEST(CalcObjDeathTest, PrintOfKindWithoutNameAsserts) {
  std::unique_ptr<CalcOperObj> jump(new CalcOperObj(IF_THEN_JUMP));
  // IF_THEN_JUMP has no text form, so printing it stops on an assertion.
  EXPECT_DEATH(Text(*jump), "false");
  EXPECT_DEATH(CalcVarObj(GSimID(-5), "bad"), "variable_gid");
  EXPECT_DEATH(CalcConstObj(nullptr), "constant_value");
}

// The tree is v0 = v2 + t + u + delay(v3, 1) + v2.
TEST(CalcObjTest, DependenciesSkipTargetTimeAndUnresolved) {
  CalcFixture f;
  std::unique_ptr<CalcObj> tree(F::Op(
      ASSIGN_BINARY,
      {F::Var(0), F::Op(PLUS_NARY, {F::Var(2), F::Time(), new CalcVarObj(UNDEFINED_VAR_ID, "u"),
                                    F::Op(DELAY_BINARY, {F::Var(3), f.Const(1)}), F::Var(2)})}));
  GSimIDSet deps;
  // The set leaves out the assignment target v0, the time leaf, the unresolved variable and the
  // constant. It keeps v2 only once.
  tree->GetDependencies(deps);
  std::vector<GSimID> expected_set = {GSimID(2), GSimID(3)};
  EXPECT_EQ(expected_set, std::vector<GSimID>(deps.begin(), deps.end()));
  std::vector<GSimID> refers;
  // GetReferObjects keeps every variable reference in tree order, so v2 appears twice, once at
  // each place it is read.
  tree->GetReferObjects(refers);
  std::vector<GSimID> expected_refers = {GSimID(2), GSimID(3), GSimID(2)};
  EXPECT_EQ(expected_refers, refers);
}

TEST(CalcObjTest, AssignmentTargets) {
  CalcFixture f;
  base::Message message;
  // Pieces holding assignments: the first piece in operand order wins.
  std::unique_ptr<CalcObj> pieces(F::Op(
      COND_NARY, {F::Op(IF_THEN_BINARY, {F::Var(1), F::Op(ASSIGN_BINARY, {F::Var(4), f.Const(1)})}),
                  F::Op(ASSIGN_BINARY, {F::Var(5), f.Const(2)})}));
  GSimID gid;
  // The target is searched in operand order. The assignment nested inside the if-then comes first,
  // so v4 is reported and v5 is not.
  ASSERT_TRUE(pieces->GetGIDToAssign(true, &gid, &message));
  EXPECT_EQ(GSimID(4), gid);
  std::vector<GSimID> updating;
  // GetUpdatingObjects collects every assignment target in the tree, in operand order.
  pieces->GetUpdatingObjects(updating);
  EXPECT_EQ((std::vector<GSimID>{GSimID(4), GSimID(5)}), updating);

  // A derivative target names x for the assignment but updates nothing.
  std::unique_ptr<CalcObj> ode(
      F::Op(ASSIGN_BINARY, {F::Op(DIFF_NARY, {F::Time(), F::Var(6)}), F::Var(1)}));
  ASSERT_TRUE(ode->GetGIDToAssign(true, &gid, &message));
  EXPECT_EQ(GSimID(6), gid);
  updating.clear();
  ode->GetUpdatingObjects(updating);
  EXPECT_TRUE(updating.empty());

  std::unique_ptr<CalcObj> plain(F::Op(PLUS_NARY, {F::Var(1), f.Const(2)}));
  // gid is preset to 9 to show that a tree without an assignment overwrites it with
  // UNDEFINED_VAR_ID. The call still returns true and adds no error.
  gid = GSimID(9);
  ASSERT_TRUE(plain->GetGIDToAssign(true, &gid, &message));
  EXPECT_EQ(UNDEFINED_VAR_ID, gid);
  EXPECT_EQ(0, message.GetNumOfErrors());
}

// Each refused target must return false and leave exactly the listed error text.
TEST(CalcObjTest, AssignmentTargetFailures) {
  CalcFixture f;
  struct Case {
    CalcObj* tree;
    const char* error;
  } cases[] = {
      {F::Op(ASSIGN_BINARY, {F::Time(), f.Const(1)}), "cannot assign to restricted variables"},
      {F::Op(ASSIGN_BINARY, {f.Const(2), f.Const(1)}), "cannot assign to constant"},
      {F::Op(ASSIGN_BINARY, {F::Op(PLUS_NARY, {F::Var(1)}), f.Const(1)}),
       "cannot assign to operator other than differentiation"},
      {new CalcMatrixObj(1, 1), "Implement me!"},
  };
  for (const Case& c : cases) {
    // The unique_ptr takes over each case's tree, so the tree is freed after its check.
    std::unique_ptr<CalcObj> tree(c.tree);
    // A fresh message per case makes GetError return this case's error and not an earlier one.
    base::Message message;
    GSimID gid;
    EXPECT_FALSE(tree->GetGIDToAssign(true, &gid, &message)) << c.error;
    EXPECT_EQ(c.error, message.GetError());
  }
}

TEST(CalcObjTest, RemapVarGID) {
  // scope_text below is the same id in text form, used to build the expected messages.
  const boost::uuids::uuid scope =
      boost::uuids::string_generator()("0123abcd-0000-4000-8000-00000000beef");
  const std::string scope_text = "0123abcd-0000-4000-8000-00000000beef";
  VarGIDTable table;
  table.Set(scope, "x", GSimID(7));
  // time maps to the reserved time id. open is present in the table but mapped to
  // UNDEFINED_VAR_ID.
  table.Set(scope, "time", TIME_VAR_ID);
  table.Set(scope, "open", UNDEFINED_VAR_ID);

  std::unique_ptr<CalcOperObj> tree(F::Op(PLUS_NARY, {new CalcVarObj(UNDEFINED_VAR_ID, "x"),
                                                      new CalcVarObj(UNDEFINED_VAR_ID, "time")}));
  base::Message message;
  // Remapping resolves each variable by its scope and name through the table, and replaces the id
  // the leaf was built with.
  ASSERT_TRUE(tree->RemapVarGID(scope, table, &message));
  EXPECT_EQ("(+ x{7} time{-2.1})", Text(*tree));

  // A name that is absent from the table fails, and the error names it as scope:name.
  std::unique_ptr<CalcObj> missing(new CalcVarObj(UNDEFINED_VAR_ID, "y"));
  EXPECT_FALSE(missing->RemapVarGID(scope, table, &message));
  EXPECT_EQ("Could not map variable " + scope_text + ":y. The model file is likely incorrect.",
            message.GetError());

  // A name that is present but mapped to UNDEFINED_VAR_ID fails with a different error. A second
  // message keeps the first error from being returned here.
  base::Message second;
  std::unique_ptr<CalcObj> open(new CalcVarObj(UNDEFINED_VAR_ID, "open"));
  EXPECT_FALSE(open->RemapVarGID(scope, table, &second));
  EXPECT_EQ("Found a variable with its calculation unresolved: \"" + scope_text + ":open\"",
            second.GetError());
}

// A tree of every kind the binary form carries.
CalcObj* EveryKindTree(CalcFixture& f) {
  // Every operator kind that takes operands goes under one sum. After that come a time leaf and an
  // unresolved variable, so every leaf form is written too.
  CalcOperObj* sum = new CalcOperObj(PLUS_NARY);
  // The loop relies on the kinds forming one contiguous range from PLUS_NARY to UNIFORM_VARIATE.
  // Kinds with arity 0 are skipped.
  for (int kind = PLUS_NARY; kind <= UNIFORM_VARIATE; ++kind) {
    const int arity = CalcTypeArity(kind);
    if (arity == 0) continue;
    CalcOperObj* node = new CalcOperObj(static_cast<CalcType>(kind));
    // A kind with a fixed arity gets exactly that many operands. Any other nonzero arity gets
    // three.
    const int count = arity > 0 ? arity : 3;
    for (int i = 0; i < count; ++i) {
      // Even positions hold variables and odd positions hold constants. The constant's value
      // 0.25*kind+i differs between kinds, so two kinds' records cannot be mistaken for each
      // other.
      node->AddOperand(i % 2 ? static_cast<CalcObj*>(f.Const(0.25 * kind + i))
                             : static_cast<CalcObj*>(F::Var(i)));
    }
    sum->AddOperand(node);
  }
  sum->AddOperand(F::Time());
  sum->AddOperand(new CalcVarObj(UNDEFINED_VAR_ID, "unresolved"));
  return sum;
}

TEST(CalcObjTest, BinaryRoundTripPrintsTheSame) {
  CalcFixture f;
  std::unique_ptr<CalcObj> tree(EveryKindTree(f));
  std::ostringstream out;
  ASSERT_TRUE(CalcObjFactory::SerializeCalcObj(tree.get(), f.values(), out));
  std::istringstream in(out.str());
  std::unique_ptr<CalcObj> back(CalcObjFactory::DeserializeCalcObj(in, f.values()));
  ASSERT_TRUE(back);
  // The tree read back must print the same as the one that was written.
  EXPECT_EQ(Text(*tree), Text(*back));
  // The reader must stop exactly at the end of the record, with tellg equal to the number of bytes
  // written.
  EXPECT_EQ(static_cast<std::streamoff>(out.str().size()), in.tellg());
  std::ostringstream again;
  ASSERT_TRUE(back->Serialize(f.values(), again));
  // Writing the tree that was read back must reproduce the first record byte for byte.
  EXPECT_EQ(out.str(), again.str());
}

TEST(CalcObjTest, VariableRecordLayout) {
  CalcFixture f;
  std::ostringstream out;
  ASSERT_TRUE(CalcVarObj(GSimID(5), "ab").Serialize(f.values(), out));
  // The explicit length of 22 is needed because the bytes contain zeros, which would end a plain C
  // string.
  const std::string expected(
      "\x03\x00\x00\x00"
      "\x02\x00\x00\x00\x00\x00\x00\x00"
      "ab"
      "\x05\x00\x00\x00\xff\xff\xff\xff",
      22);
  EXPECT_EQ(expected, out.str());
}

TEST(CalcObjTest, PrintOnlyKindsNeitherWriteNorRead) {
  CalcFixture f;
  std::unique_ptr<CalcObj> transpose(F::Op(TRANSPOSE_UNARY, {F::Var(1)}));
  std::ostringstream out;
  // A transpose has a printed form but no record form, so Serialize returns false.
  EXPECT_FALSE(transpose->Serialize(f.values(), out));
  EXPECT_EQ(4u, out.str().size());  // the kind stays behind
  std::unique_ptr<CalcObj> bvar(F::Op(BVAR, {}));
  EXPECT_FALSE(bvar->Serialize(f.values(), out));
  CalcMatrixObj matrix(1, 1);
  EXPECT_FALSE(matrix.Serialize(f.values(), out));

  // Each kind value listed here, followed by an operand count of 1, must be refused by the reader
  // with null.
  for (uint32_t kind : {0u, 2u, 4u, 18u, 20u, 46u, 47u, 54u, 0xf1234567u}) {
    std::ostringstream record;
    base::AssignAndWrite(record, &kind);
    const uint64_t count = 1;
    base::AssignAndWrite(record, &count);
    std::istringstream in(record.str());
    EXPECT_EQ(nullptr, CalcObjFactory::DeserializeCalcObj(in, f.values())) << kind;
  }
}

// Records from another process: every damaged form gives null, no crash,
// no leak (checked by the sanitizer build).
TEST(CalcObjTest, MalformedRecordsGiveNull) {
  CalcFixture f;
  std::unique_ptr<CalcObj> tree(EveryKindTree(f));
  std::ostringstream out;
  ASSERT_TRUE(tree->Serialize(f.values(), out));
  const std::string good = out.str();
  // Every proper prefix of a valid record, from zero bytes up to one byte short, must be refused.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::istringstream in(good.substr(0, cut));
    ASSERT_EQ(nullptr, CalcObjFactory::DeserializeCalcObj(in, f.values())) << "cut " << cut;
  }

  // record writes the first width bytes of each 64-bit value. On a little-endian host these are
  // its low bytes.
  auto record = [](std::initializer_list<std::pair<int, uint64_t>> fields) {
    std::ostringstream s;  // (width, value) pairs
    for (const auto& field : fields)
      s.write(reinterpret_cast<const char*>(&field.second), field.first);
    return s.str();
  };
  // kHuge is 2^60. It is far beyond the length of any stream here, so the reader must notice the
  // stream ending rather than trust the count.
  const uint64_t kHuge = uint64_t(1) << 60;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"name longer than the stream", record({{4, VARIABLE}, {8, kHuge}, {8, 0}})},
      {"reserved negative id",
       record(
           {{4, VARIABLE}, {8, 1}, {1, 'x'}, {4, uint64_t(-5) & 0xffffffffu}, {4, 0xffffffffu}})},
      {"unary with two operands", record({{4, MINUS_UNARY},
                                          {8, 2},
                                          {4, CONSTANT},
                                          {4, 2},
                                          {8, 0},
                                          {4, CONSTANT},
                                          {4, 2},
                                          {8, 0}})},
      {"n-ary without operands", record({{4, PLUS_NARY}, {8, 0}})},
      {"operand count beyond any stream", record({{4, PLUS_NARY}, {8, kHuge}})},
      {"uniform with three operands", record({{4, UNIFORM_VARIATE}, {8, 3}})},
      {"constant of unknown value kind", record({{4, CONSTANT}, {4, 7}, {8, 0}})},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    EXPECT_EQ(nullptr, CalcObjFactory::DeserializeCalcObj(in, f.values())) << c.what;
  }

  // Nesting beyond the reader's bound.
  std::string deep;
  // The loop runs kMaxTreeDepth+1 times, so the chain of nots plus its constant leaf nests one
  // level deeper than the reader allows.
  for (int i = 0; i <= CalcObjFactory::kMaxTreeDepth; ++i) deep += record({{4, NOT_UNARY}, {8, 1}});
  deep += record({{4, CONSTANT}, {4, 2}, {8, 0}});
  std::istringstream in(deep);
  EXPECT_EQ(nullptr, CalcObjFactory::DeserializeCalcObj(in, f.values()));
}

// Static parameters k (global id 5) and s (6): their values left the store
// and became constants, as the object set does before folding.
class FoldingTest : public ::testing::Test {
 protected:
  FoldingTest() : evaluator_(7) {
    // The values of ids 5 and 6 are taken out of the store and freed. Compiling against the store
    // afterwards therefore fails if either id is still referenced.
    for (int id : {5, 6}) {
      DataVal* released = f_.values().Release(GSimID(id));
      delete released;
      // The known values are new doubles in the store: 2.5 for k and 0.5 for s.
      known_[GSimID(id)] = f_.values().CreateDataValDouble(id == 5 ? 2.5 : 0.5);
    }
  }

  // Fold returns true only when the tree as a whole is constant. The tests show that such a tree
  // is left for its parent to collapse.
  bool Fold(CalcObj* tree) {
    LocalDataVal copy = f_.buffer();
    return tree->ReplaceObjsWithVals(known_, f_.values(), copy, &evaluator_, &f_.message());
  }

  // Compiles against the store without the static parameters.
  bool Compiles(const CalcObj& tree) {
    // Compile reports the stack depth it needs through depth. Here only whether compiling
    // succeeded is used.
    size_t depth = 0;
    std::unique_ptr<CompiledCalcObj> code(
        CalcObjFactory::Compile(&tree, f_.values(), depth, &f_.message()));
    return code != nullptr;
  }

  CalcFixture f_;
  CalcObjEvaluator evaluator_;
  std::map<GSimID, DataVal*> known_;
};

TEST_F(FoldingTest, FoldsLargestConstantSubtrees) {
  std::unique_ptr<CalcObj> tree(F::Op(
      ASSIGN_BINARY,
      {F::Var(0), F::Op(PLUS_NARY, {F::Op(TIMES_NARY, {f_.Const(2), f_.Const(3)}), F::Var(1)})}));
  // The product 2*3 folds to 6, but v0 and v1 keep the whole tree from being constant, so Fold
  // returns false.
  EXPECT_FALSE(Fold(tree.get()));
  EXPECT_EQ("(= v0{0} (+ 6 v1{1}))", Text(*tree));

  // 2 + k is constant as a whole: k is replaced, the sum left to its parent.
  std::unique_ptr<CalcObj> sum(F::Op(PLUS_NARY, {f_.Const(2), F::Var(5)}));
  EXPECT_TRUE(Fold(sum.get()));
  EXPECT_EQ("(+ 2 2.5)", Text(*sum));
  CalcConstObj* k_leaf =
      static_cast<CalcConstObj*>(static_cast<CalcOperObj*>(sum.get())->operand(1));
  // The leaf that replaced k holds the known value object itself, the same pointer that is kept in
  // known_.
  EXPECT_EQ(known_[GSimID(5)], k_leaf->value());

  std::unique_ptr<CalcObj> nested(F::Op(
      ASSIGN_BINARY,
      {F::Var(0), F::Op(MINUS_BINARY, {F::Var(1), F::Op(PLUS_NARY, {f_.Const(2), F::Var(5)})})}));
  // Below the root, 2 + k is constant and folds to 2 + 2.5 = 4.5.
  EXPECT_FALSE(Fold(nested.get()));
  EXPECT_EQ("(= v0{0} (- v1{1} 4.5))", Text(*nested));

  // Past the operands a node holds in itself, folding replaces in place too.
  std::unique_ptr<CalcObj> wide(
      F::Op(PLUS_NARY, {F::Var(1), F::Var(2), F::Var(3), F::Var(4), F::Var(5),
                        F::Op(TIMES_NARY, {f_.Const(2), f_.Const(3)})}));
  // Here k sits at operand index 4 and the product at index 5. Both are replaced inside the wide
  // node.
  EXPECT_FALSE(Fold(wide.get()));
  EXPECT_EQ("(+ v1{1} v2{2} v3{3} v4{4} 2.5 6)", Text(*wide));
  EXPECT_EQ(0, f_.message().GetNumOfErrors());
}

TEST_F(FoldingTest, VariatesStayButTheirStaticParametersBecomeConstants) {
  std::unique_ptr<CalcObj> tree(F::Op(
      ASSIGN_BINARY,
      {F::Var(0), F::Op(PLUS_NARY, {F::Op(GAUSS_VARIATE,
                                          {F::Var(5), F::Op(TIMES_NARY, {F::Var(6), f_.Const(2)})}),
                                    f_.Const(1)})}));
  // k becomes 2.5 and s*2 folds to 0.5*2 = 1. The variate itself stays as a node.
  EXPECT_FALSE(Fold(tree.get()));
  EXPECT_EQ("(= v0{0} (+ (gauss_variate 2.5 1) 1))", Text(*tree));
  // Compiles sees a store without ids 5 and 6. Success therefore shows that no reference to k or s
  // is left.
  EXPECT_TRUE(Compiles(*tree)) << f_.error();

  // A variate at the root of a subtree is never reported constant.
  std::unique_ptr<CalcObj> alone(F::Op(EXPONENTIAL_VARIATE, {F::Var(5)}));
  // Fold returns false even though the variate's only operand is now constant.
  EXPECT_FALSE(Fold(alone.get()));
  EXPECT_EQ("(exponential_variate 2.5)", Text(*alone));
}

TEST_F(FoldingTest, DelayOfStaticParameterIsTheParameter) {
  std::unique_ptr<CalcObj> tree(
      F::Op(ASSIGN_BINARY,
            {F::Var(0), F::Op(PLUS_NARY, {F::Op(DELAY_BINARY, {F::Var(5), f_.Const(2)}), F::Var(1),
                                          F::Op(DELAY_BINARY, {F::Var(2), F::Var(6)})})}));
  // The delay of k is replaced by k's value 2.5. The delay of v2 stays, but its delay operand s
  // becomes 0.5.
  EXPECT_FALSE(Fold(tree.get()));
  EXPECT_EQ("(= v0{0} (+ 2.5 v1{1} (delay v2{2} 0.5)))", Text(*tree));
  EXPECT_TRUE(Compiles(*tree)) << f_.error();

  // Wholly constant once the delay is replaced: folded by the parent.
  std::unique_ptr<CalcObj> constant(F::Op(
      ASSIGN_BINARY,
      {F::Var(0), F::Op(TIMES_NARY,
                        {F::Var(1), F::Op(PLUS_NARY, {F::Op(DELAY_BINARY, {F::Var(5), f_.Const(1)}),
                                                      f_.Const(1)})})}));
  // delay(k, 1) becomes 2.5, so the sum 2.5 + 1 = 3.5 is constant and folds into the product.
  EXPECT_FALSE(Fold(constant.get()));
  EXPECT_EQ("(= v0{0} (* v1{1} 3.5))", Text(*constant));
  EXPECT_EQ(0, f_.message().GetNumOfErrors());
}

TEST_F(FoldingTest, ConstantValuesInUse) {
  std::unique_ptr<CalcObj> tree(
      F::Op(ASSIGN_BINARY, {F::Var(0), F::Op(PLUS_NARY, {F::Var(5), F::Var(1), f_.Const(4)})}));
  Fold(tree.get());
  std::vector<DataVal*> used;
  // After folding, the tree is v0 = 2.5 + v1 + 4, so the values in use are the two constant
  // leaves. k's value is one of them.
  tree->GetDataValInUse(used);
  EXPECT_EQ(2u, used.size());
  EXPECT_EQ(1, std::count(used.begin(), used.end(), known_[GSimID(5)]));
}

}  // namespace
}  // namespace tvsim
