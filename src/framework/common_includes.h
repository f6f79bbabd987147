// The headers that most of the library's translation units include, compiled
// once per build as a precompiled header. Parsing them is most of the cost of
// compiling a short process file (the standard library alone is some 80,000
// lines); each source file still includes what it uses, so this list only
// decides what is parsed once instead of in every file.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/one_based.h"
#include "framework/readers.h"
