#include "sys/pool.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sys/service_test_util.h"

namespace {

using service_test::ReadFile;
using service_test::ScopedTmpdir;
using service_test::ScratchDir;
using service_test::WriteFile;

const char kScheme[] = "morix:///";

// Every pool test keeps its files in a TMPDIR of its own.
class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : tmpdir_(dir_.path().c_str()) {}

  // Puts the body; returns the url, or "" with the failure in *error.
  std::string Put(Pool& pool, const std::string& body, std::string* error = nullptr) {
    ipc::ModelPutResponse response;
    response.set_url("stale");
    const int result = pool.PutModel(body, &response);
    if (result == 1) {
      EXPECT_EQ(response.status(), ipc::ModelPutResponse::OK);
      EXPECT_FALSE(response.has_error_message());
      return response.url();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(response.status(), ipc::ModelPutResponse::FILESYSTEM_ERROR);
    EXPECT_FALSE(response.has_url());
    if (error != nullptr) *error = response.error_message();
    return "";
  }

  std::string PathOf(Pool& pool, const std::string& url) {
    char* path = nullptr;
    EXPECT_EQ(pool.GetModelPath(url.c_str(), &path), 1) << url;
    return path != nullptr ? path : "";
  }

  ScratchDir dir_;
  ScopedTmpdir tmpdir_;
};

TEST_F(PoolTest, StoresEachDistinctTextOnce) {
  std::string first_path;
  {
    Pool pool("/nonexistent-pool-dir");  // TMPDIR takes precedence
    const std::string body("<model>\0binary", 14);
    const std::string url = Put(pool, body);
    ASSERT_EQ(url.compare(0, 9, kScheme), 0) << url;
    EXPECT_EQ(url.size(), 9u + 36u);
    EXPECT_EQ(Put(pool, body), url);

    const std::string other = Put(pool, "<other/>");
    const std::string empty = Put(pool, "");
    EXPECT_NE(other, url);
    EXPECT_NE(empty, other);
    EXPECT_EQ(pool.GetModelPathFromUuid(url.c_str() + 9), PathOf(pool, url));

    const std::set<std::string> names = dir_.Names();
    ASSERT_EQ(names.size(), 3u);
    for (const std::string& name : names) {
      EXPECT_EQ(name.compare(0, 6, "tvbus."), 0) << name;
      EXPECT_EQ(name.size(), 12u) << name;
    }
    first_path = PathOf(pool, url);
    EXPECT_EQ(ReadFile(first_path), body);
    EXPECT_EQ(ReadFile(PathOf(pool, empty)), "");
  }
  // The pool's files live exactly as long as the pool.
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(PoolTest, ChangedFileIsReportedAndDeletedFileWrittenAgain) {
  Pool pool("");
  // Model texts are bytes: a difference after a NUL byte is a difference.
  const std::string body("abc\0x", 5);
  const std::string url = Put(pool, body);
  const std::string uuid = url.substr(9);
  const std::string path = PathOf(pool, url);

  WriteFile(path, std::string("abc\0y", 5));
  std::string error;
  EXPECT_EQ(Put(pool, body, &error), "");
  EXPECT_EQ(error, "hash collision detected: " + uuid);

  WriteFile(path, body);
  EXPECT_EQ(Put(pool, body), url);

  // Deleted behind the pool's back: unusable until the text is put again,
  // which writes it again under the same url.
  ASSERT_EQ(remove(path.c_str()), 0);
  char* found = nullptr;
  EXPECT_EQ(pool.GetModelPath(url.c_str(), &found), 0);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(Put(pool, body), url);
  const std::string rewritten = PathOf(pool, url);
  EXPECT_EQ(ReadFile(rewritten), body);
  EXPECT_EQ(Put(pool, body), url);
  EXPECT_EQ(dir_.Names().size(), 1u);
}

TEST_F(PoolTest, OnlyStoredUuidsResolve) {
  Pool pool("");
  const std::string url = Put(pool, "<model/>");
  const std::string uuid = url.substr(9);
  const char* urls[] = {
      "http:///x",  // another scheme
      "morix://",   // short of the prefix
      "morix:///",  // the bare prefix
      "morix:///00000000-0000-4000-8000-000000000000",
      "morix:///../../etc/passwd",
      "morix:////etc/passwd",
  };
  for (const char* bad : urls) {
    char* path = nullptr;
    EXPECT_EQ(pool.GetModelPath(bad, &path), -1) << bad;
    EXPECT_EQ(path, nullptr);
  }
  char* path = nullptr;
  EXPECT_EQ(pool.GetModelPath(nullptr, &path), -1);
  EXPECT_EQ(pool.GetModelPath((url + "/../x").c_str(), &path), -1);
  EXPECT_EQ(pool.GetModelPath((url + " ").c_str(), &path), -1);
  EXPECT_EQ(pool.GetModelPathFromUuid(("../" + uuid).c_str()), nullptr);
  EXPECT_EQ(pool.GetModelPathFromUuid(nullptr), nullptr);
}

TEST_F(PoolTest, FileThatCannotBeMadeFailsAndChangesNothing) {
  Pool pool("");
  {
    ScopedTmpdir missing((dir_ / "missing").c_str());
    service_test::CerrCapture cerr;
    std::string error;
    EXPECT_EQ(Put(pool, "<model/>", &error), "");
    EXPECT_EQ(error, "could not create temporary file");
  }
  // Nothing of the failure was kept: the same text can be stored now.
  const std::string url = Put(pool, "<model/>");
  EXPECT_EQ(ReadFile(PathOf(pool, url)), "<model/>");
}

TEST_F(PoolTest, LookUpsRunWhileModelsArePut) {
  // A start looks a model up while the daemon puts others (and puts the
  // looked-up text again after its file was removed, which replaces the
  // pool's path text): the copy it gets is always a whole, readable path.
  Pool pool(dir_.path());
  const std::string url = Put(pool, "first model");
  char* original = nullptr;
  ASSERT_EQ(pool.GetModelPath(url.c_str(), &original), 1);
  const std::string first_path = original;
  std::atomic<bool> stop{false};
  std::thread putter([&] {
    for (int i = 0; i < 200 && !stop.load(); ++i) {
      Put(pool, "model " + std::to_string(i));
      std::remove(first_path.c_str());
      Put(pool, "first model");
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::string path;
    const int found = pool.GetModelPath(url.c_str(), &path);
    // 0 while the file is briefly gone, 1 with a path of the pool's folder.
    ASSERT_TRUE(found == 0 || (found == 1 && path.compare(0, dir_.path().size(), dir_.path()) == 0))
        << found << " " << path;
  }
  stop.store(true);
  putter.join();
}

}  // namespace
