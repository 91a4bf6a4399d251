// Shared fixture of the script tests: one host, scripts written to the scratch
// folder, runs with the error stream captured.
#pragma once

#include "CSGTree_script.h"
#include "KorvanScriptHost.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

class ScriptTest : public ::testing::Test
{
protected:
  void SetUp() override { host = Script::HostRef(new KorvanScriptHost(nullptr)); }

  // Writes the text to a file named after the running test plus the suffix.
  std::string writeFile(const std::string &text, const std::string &suffix = ".lua")
  {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
    for (char &c : name) {
      if (c == '/') {
        c = '_';
      }
    }
    std::ofstream(name, std::ios::binary) << text;
    return name;
  }

  // Makes a Script of the text and runs it; returns run()'s result (true on
  // failure) and keeps the error stream's text in 'err'.
  bool runScript(const std::string &text)
  {
    script = std::make_unique<Script>(writeFile(text), host);
    return rerun();
  }
  bool rerun()
  {
    ::testing::internal::CaptureStderr();
    bool failed;
    try {
      failed = script->run();
    } catch (...) {
      err = ::testing::internal::GetCapturedStderr();
      throw;
    }
    err = ::testing::internal::GetCapturedStderr();
    return failed;
  }

  // The script's print lines in the captured error stream, without colours.
  bool printed(const std::string &line) const { return err.find("[lua] " + line + "\n") != std::string::npos; }

  Script::HostRef host;
  std::unique_ptr<Script> script;
  std::string err;
};
