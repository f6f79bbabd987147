/*
 * Outputs are written under a temporary name beside their final one and renamed into place later.
 * stage_output records each pair in the record staged_outputs points to; commit_staged_outputs
 * then renames all entries but those marked end_of_run, which finish_staged_outputs renames or
 * removes. discard_staged_outputs instead deletes the temporaries still listed and the empty
 * folders noted by stage_folders_of. With no record set, paths pass through unchanged and
 * stage_output answers with an empty string.
 */
#include "framework/output_staging.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kavro {

output_staging* staged_outputs = nullptr;

namespace fs = std::filesystem;

// "out/run.tss" becomes "out/.run.tss.partial": the folder is kept, so the later rename stays
// within one directory.
std::string staged_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + ".partial";
}

// Undoes staged_name by text alone, but only once the opened file is gone, since an existing file
// is still known by that name. At least one character must stand between the leading dot and the
// suffix.
std::string own_name_of(const std::string& opened) {
  std::error_code ec;
  if (fs::exists(opened, ec)) return opened;
  const std::size_t slash = opened.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::string file = opened.substr(base);
  constexpr std::string_view suffix = ".partial";
  if (file.size() <= suffix.size() + 1 || file.front() != '.' || !file.ends_with(suffix)) return opened;
  return opened.substr(0, base) + file.substr(1, file.size() - 1 - suffix.size());
}

std::string stage_output(const std::string& path) {
  if (!staged_outputs) return {};
  // Asking again for the same path gives the same temporary and adds no second entry.
  for (const auto& f : staged_outputs->files)
    if (f.final == path) return f.temporary;
  std::string temporary = staged_name(path);
  // A file created while the run writes its end-of-run files is one of them.
  staged_outputs->files.push_back({temporary, path, staged_outputs->closing});
  return temporary;
}

std::string staged_path_of(const std::string& path) {
  if (!staged_outputs) return path;
  for (const auto& f : staged_outputs->files)
    if (f.final == path) return f.temporary;
  return path;
}

namespace {

// A device, a pipe or a read-only file is never replaced by a rename: the
// file written for it is removed and the refusal printed.
bool may_replace(const output_staging::staged_file& f) {
  std::error_code ec;
  const fs::file_status st = fs::status(f.final, ec);
  // A target that is absent or whose status cannot be read passes here; the rename then reports
  // any real obstacle.
  if (ec || !fs::exists(st)) return true;
  const char* what = nullptr;
  // Read-only means that no write bit is set for anyone: mode 0444 is refused, 0644 is not.
  if (!fs::is_regular_file(st))
    what = "is not a regular file (a device, a pipe or a folder)";
  else if ((st.permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
           fs::perms::none)
    what = "is read-only";
  if (!what) return true;
  std::printf("Error: the output file %s %s; it is left as it was.\n", f.final.c_str(), what);
  fs::remove(f.temporary, ec);
  return false;
}

bool give_own_name(const output_staging::staged_file& f) {
  std::error_code ec;
  if (!fs::exists(f.temporary, ec)) return true;  // a probe that another candidate replaced
  if (!may_replace(f)) return false;
  fs::rename(f.temporary, f.final, ec);
  if (!ec) return true;
  // After a failed rename the temporary stays on disk with the written data.
  std::printf("Error: the output file %s could not take its name from %s: %s\n", f.final.c_str(),
              f.temporary.c_str(), ec.message().c_str());
  return false;
}

}  // namespace

bool publish_staged_output(const std::string& temporary) {
  if (!staged_outputs) return true;
  auto& files = staged_outputs->files;
  for (auto f = files.begin(); f != files.end(); ++f) {
    if (f->temporary != temporary) continue;
    const bool ok = give_own_name(*f);
    // The entry goes even when the rename failed, so a later commit or finish does not try it
    // again.
    files.erase(f);
    return ok;
  }
  return true;
}

std::string shown_output_name(const std::string& opened) {
  if (staged_outputs)
    for (const auto& f : staged_outputs->files)
      if (f.temporary == opened) return f.final;
  // A series that took its own name when the run started stepping.
  return own_name_of(opened);
}

void keep_staged_to_the_end(output_staging& s, const std::string& temporary) {
  for (auto& f : s.files)
    if (f.temporary == temporary) f.end_of_run = true;
}

bool commit_staged_outputs(output_staging& s) {
  bool ok = true;
  std::vector<output_staging::staged_file> kept;
  // give_own_name stands before "&& ok" so that one failure does not stop the remaining renames.
  for (auto& f : s.files) {
    if (f.end_of_run)
      kept.push_back(std::move(f));
    else
      ok = give_own_name(f) && ok;
  }
  s.files = std::move(kept);
  // Forgetting the folders keeps a later discard from removing them.
  s.folders.clear();
  s.committed = true;
  return ok;
}

bool finish_staged_outputs(output_staging& s, bool publish) {
  bool ok = true;
  for (const auto& f : s.files) {
    if (publish) {
      ok = give_own_name(f) && ok;
    } else {
      std::error_code ec;
      fs::remove(f.temporary, ec);
    }
  }
  s.files.clear();
  return ok;
}

void discard_staged_outputs(output_staging& s) {
  for (const auto& f : s.files) {
    std::error_code ec;
    fs::remove(f.temporary, ec);
  }
  s.files.clear();
  // Innermost first; a folder that holds anything else stays.
  for (auto it = s.folders.rbegin(); it != s.folders.rend(); ++it) {
    std::error_code ec;
    if (fs::is_directory(*it, ec) && fs::is_empty(*it, ec)) fs::remove(*it, ec);
  }
  s.folders.clear();
}

void stage_folders_of(const std::string& path) {
  // Must run before the folders are created, as only missing ones are noted. For "a/b/c.txt" with
  // neither folder present, the walk finds a/b, then a, and stores a, then a/b, which
  // discard_staged_outputs reads backwards.
  if (!staged_outputs || staged_outputs->committed) return;
  std::vector<std::string> missing;
  std::error_code ec;
  for (fs::path folder = fs::path(path).parent_path(); !folder.empty() && !fs::exists(folder, ec);
       folder = folder.parent_path())
    missing.push_back(folder.string());
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) staged_outputs->folders.push_back(*it);
}

}  // namespace kavro
