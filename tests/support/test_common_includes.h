// The headers nearly every test file includes, compiled once per build as a
// precompiled header shared by the test binaries: the test framework and the
// run record are most of what a test unit parses. Each test file still
// includes what it uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/common_includes.h"
#include "test_support.h"
#include "whole_runs.h"
