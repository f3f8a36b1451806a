#pragma once

// Runs tracking_oracle.py (scipy) over a private folder of its own: the
// test writes the inputs there as raw files, the script its answers.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace trackoracle {

class OracleDir {
 public:
  OracleDir() : dir_("vxa-track") {}
  OracleDir(const OracleDir&) = delete;
  OracleDir& operator=(const OracleDir&) = delete;

  const std::string& path() const { return dir_.path(); }

  template <typename T>
  void Write(const std::string& name, const std::vector<T>& values) const {
    std::ofstream f(path() + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
  }

  std::vector<double> ReadDoubles(const std::string& name) const {
    std::ifstream f(path() + "/" + name, std::ios::binary | std::ios::ate);
    std::vector<double> v;
    if (!f) return v;
    const std::streamsize n = f.tellg();
    f.seekg(0);
    v.resize(static_cast<size_t>(n) / sizeof(double));
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
    return v;
  }

  // args: the JSON text of args.json; true when the script succeeded.
  bool Run(const std::string& args) const {
    if (path().empty()) return false;
    {
      std::ofstream f(path() + "/args.json");
      f << args;
    }
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                            "/deps/vxr/vxa/test/tracking_oracle.py '" + path() + "'";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  vxa_test::ScratchDir dir_;
};

// scipy's optimum of each rows x cols assignment (row-major costs, +inf a
// forbidden pair): {total, pairs} per matrix, in one run of the script.
// With a finite limit a row or a column may stay unpaired at limit / 2
// each, counted in the total. Empty when the script failed.
inline std::vector<std::pair<double, int>> LsaOptima(const std::vector<std::vector<double>>& costs, int rows,
                                                     int cols,
                                                     double limit = std::numeric_limits<double>::infinity()) {
  OracleDir dir;
  std::vector<double> all;
  for (const auto& c : costs) all.insert(all.end(), c.begin(), c.end());
  dir.Write("cost.f64", all);
  std::ostringstream args;
  args.precision(17);
  args << "{\"mode\":\"lsa\",\"rows\":" << rows << ",\"cols\":" << cols;
  if (limit < std::numeric_limits<double>::infinity()) args << ",\"limit\":" << limit;
  args << "}";
  const std::vector<double> out = dir.Run(args.str()) ? dir.ReadDoubles("total.f64") : std::vector<double>();
  std::vector<std::pair<double, int>> optima;
  if (out.size() != 2 * costs.size()) return optima;
  for (size_t i = 0; i < costs.size(); ++i) optima.emplace_back(out[2 * i], static_cast<int>(out[2 * i + 1]));
  return optima;
}

}  // namespace trackoracle
