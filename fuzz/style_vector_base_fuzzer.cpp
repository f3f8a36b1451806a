// Style base files, as the colour-table wrapper loads its base of reference
// styles. The input is the file. A file that is taken must not be held in
// more memory than its own size, and must answer queries on its rows.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "neural_preset/vector_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    // The loader names unknown field kinds on the standard output.
    std::cout.setstate(std::ios::failbit);
    return true;
  }();
  (void)quiet;
  const std::string path = veyra_fuzz::PrivateDir() + "/style_base.bin";
  veyra_fuzz::WriteInputFile(path, data, size);
  vxa::VectorDatabase db;
  try {
    db.LoadVecBaseFromBin(path);
  } catch (const std::runtime_error&) {
    if (db.EntryCount() != 0) std::abort();
    return 0;
  }
  const Eigen::MatrixXf& rows = db.SearchMatrix();
  if (static_cast<size_t>(rows.rows()) != db.EntryCount()) std::abort();
  // Every value held came from four bytes of the file.
  if (static_cast<size_t>(rows.size()) * 4 > size) std::abort();
  std::vector<int> all;
  for (size_t e = 0; e < db.EntryCount(); ++e) all.push_back(static_cast<int>(e));
  if (db.GetStyVectors(all).size() != db.GetStyFns(all).size()) std::abort();
  if (db.GetDuplicateIndex(all).size() != db.GetStyVectors(all).size()) std::abort();
  if (rows.rows() > 0) {
    const Eigen::VectorXf query = rows.row(0).transpose();
    const auto top = db.GetTopKIndex(query, 3);
    if (top.size() != std::min<size_t>(3, db.EntryCount())) std::abort();
    db.GetTransferedStyVectors(top, 0, query, "a.b");
  }
  return 0;
}
