// The reaction chain of the benchmarks written in SBML and in TVML, run
// through the simulator program: both forms compute the same numbers, bit
// for bit, whatever order the SBML species' names put them in (S0, S1, S10,
// S100, ...). The SBML chain's last species only gains; its TVML twin also
// decays, so every species but the last is compared.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sbml_chain.h"
#include "tools/simulator_test_support.h"

namespace simulator_test {
namespace {

// 120 species: their names sort as S0, S1, S10, S100, ..., S119, S11, S110, ...
constexpr int kSpecies = 120;

class ChainLanguagesTest : public SimulatorTest {
 protected:
  // The rows of a CSV file, each a map from column name to the cell's text.
  std::vector<std::map<std::string, std::string>> ReadCsv(const std::string& name) {
    const std::vector<std::string> lines = Lines(ReadFile(dir_ / name));
    std::vector<std::map<std::string, std::string>> rows;
    if (lines.empty()) return rows;
    const std::vector<std::string> header = Split(lines[0], ',');
    for (size_t l = 1; l < lines.size(); ++l) {
      const std::vector<std::string> cells = Split(lines[l], ',');
      std::map<std::string, std::string> row;
      for (size_t c = 0; c < cells.size() && c < header.size(); ++c) row[header[c]] = cells[c];
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(ChainLanguagesTest, SbmlAndTvmlChainsComputeTheSameNumbers) {
  const std::string sbml = (dir_ / "chain.xml").string();
  ASSERT_TRUE(tvsim::bench::WriteSbmlChain(kSpecies, sbml));
  const std::string tvml = (dir_ / "chain.tvml").string();
  {
    std::ofstream file(tvml);
    file << tvsim::bench::TvmlChainText(kSpecies);
    ASSERT_TRUE(file.good());
  }
  for (const char* integrator : {"runge-kutta", "euler"}) {
    SCOPED_TRACE(integrator);
    for (const std::string& model : {sbml, tvml}) {
      const Outcome run = RunIn({"--model", model, "--csv", model + ".csv", "--length", "2",
                                 "--step", "0.01", "--integrator", integrator});
      ASSERT_EQ(0, run.status) << run.err;
    }
    const auto sbml_rows = ReadCsv("chain.xml.csv");
    const auto tvml_rows = ReadCsv("chain.tvml.csv");
    ASSERT_EQ(201u, sbml_rows.size());
    ASSERT_EQ(sbml_rows.size(), tvml_rows.size());
    for (size_t r = 0; r < sbml_rows.size(); ++r) {
      ASSERT_EQ(sbml_rows[r].at("time"), tvml_rows[r].at("time"));
      for (int i = 0; i + 1 < kSpecies; ++i) {
        const std::string sbml_column = "/sbml:S" + std::to_string(i);
        const std::string tvml_column = tvsim::bench::TvmlChainUuid(i, 0) + ":S";
        ASSERT_EQ(1u, sbml_rows[r].count(sbml_column)) << sbml_column;
        ASSERT_EQ(1u, tvml_rows[r].count(tvml_column)) << tvml_column;
        ASSERT_EQ(sbml_rows[r].at(sbml_column), tvml_rows[r].at(tvml_column))
            << "species " << i << " at time " << sbml_rows[r].at("time");
      }
    }
    // The chain moves: the last species compared has left its start.
    EXPECT_NE("0", sbml_rows.back().at("/sbml:S" + std::to_string(kSpecies - 2)));
  }
}

}  // namespace
}  // namespace simulator_test
