// A pass through the test BBS node (tests/tools/bbsnode): a scratch
// directory with an empty web root `www`, a node directory `node` whose
// DSZ.CTL lists `files/readme.txt` ("hello\r\n"), and the door under test.
#pragma once

#include "door.h"
#include "testdir.h"

namespace e2e {

class nodeRunTest : public drovlin::testing::TempDirTest {
 protected:
  void SetUp() override;

  door d_;
};

}  // namespace e2e
