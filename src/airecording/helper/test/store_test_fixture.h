/*
 * Gives store tests a clean folder and raw access to the store file, so that a test can plant
 * bytes on disk, run the code under test and read the outcome back. The folder is removed before
 * and after each test, and the file can be read as bytes or through a separate Python process.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include "airecording/helper/ai_record_params_manager.h"

namespace airecording_store_testing {

// Each test starts and ends without a store folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveStoreFolder(); }
  void TearDown() override { RemoveStoreFolder(); }

  static void RemoveStoreFolder() {
    QDir(QFileInfo(Rureva::StoreFilePath()).path()).removeRecursively();
  }
  static void WriteStoreBytes(const QByteArray& bytes) {
    ASSERT_TRUE(Rureva::EnsureStoreDirectory(Rureva::StoreFilePath()));
    QFile f(Rureva::StoreFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  static QByteArray ReadStoreBytes() {
    QFile f(Rureva::StoreFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The file as an independent JSON reader sees it.
  static QString PythonView() {
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c",
             "import json,sys; d=json.load(open(sys.argv[1])); "
             "print(len(d), ','.join(r.get('localMeetingId','') for r in d))",
             Rureva::StoreFilePath()});
    // Records a and b give "2 a,b"; malformed JSON gives the fixed text.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return "python failed";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  static QJsonObject Record(const QString& id) {
    QJsonObject r;
    r["localMeetingId"] = id;
    return r;
  }
};

}  // namespace airecording_store_testing
