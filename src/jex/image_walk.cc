/*
 * Walks a volume's directory tree depth first, sending each directory and its matching files to
 * the output. walk_volume starts at a root through enter_volume, which warns of the volume's
 * damage, or at a lower directory through visit. visit calls itself for subdirectories and goes
 * back through enter_volume for images inside the volume. The recursion shares one path string,
 * extended and cut back in place, and one set of places walked, which init_image_walk empties
 * before a search.
 */
#include "jex/image_walk.h"

#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "dosfs/image_tree.h"
#include "jex/fatal.h"
#include "jex/output.h"
#include "jex/passed_over.h"
#include "jex/progress.h"
#include "jex/walk.h"
#include "listing/listing_format.h"
#include "platform/code_page.h"

namespace jex {

bool look_inside_images = false;

namespace {

// Where the directories walked lie: the host file's and the offset in it.
std::set<std::pair<const void*, std::uint64_t>> walked;

// A subdirectory to enter once the files are put: a directory of the
// volume, or an image file and its volume.
struct subdirectory {
  // Points into the entries that visit holds in d until the subdirectories are walked.
  const dosfs::dir_entry* entry;
  std::shared_ptr<const dosfs::volume> image;  // null for a directory
};

void visit(const dosfs::volume& vol, const dosfs::dir_entry& dir,
           std::string& dos_path, const pattern_set& patterns);

void enter_volume(const dosfs::volume& vol, std::string& dos_path,
                  const pattern_set& patterns) {
  if (!vol.damage.empty()) {
    warn("%s: %s\n", platform::to_host_text(dos_path).c_str(),
         vol.damage.c_str());
  }
  visit(vol, dosfs::root_of(vol), dos_path, patterns);
}

void visit(const dosfs::volume& vol, const dosfs::dir_entry& dir,
           std::string& dos_path, const pattern_set& patterns) {
  std::uint64_t place = dosfs::directory_place(vol, dir);
  // A place of all one bits is not recorded, so such directories are walked without this check.
  if (place != ~std::uint64_t{0} &&
      !walked.emplace(vol.bytes.file.get(), place).second) {
    warn("%s: the directory lies where another one walked lies; passed over\n",
         platform::to_host_text(dos_path).c_str());
    return;
  }
  dosfs::directory d = dosfs::read_directory(vol, dir);
  put_directory(dos_path);
  ++dirs_visited;
  show_progress(dirs_visited, files_found);
  if (!d.damage.empty()) {
    warn("%s: %s\n", platform::to_host_text(dos_path).c_str(),
         d.damage.c_str());
  }
  for (const std::string& name : d.unfit_names) {
    pass_over(pass_bad_name, dos_path, name.c_str());
  }

  // Entering a subdirectory at once would put its record between this directory's record and its
  // remaining files.
  std::vector<subdirectory> subdirectories;
  for (const dosfs::dir_entry& e : d.entries) {
    if (e.kind == dosfs::entry_dir) {
      subdirectories.push_back({&e, nullptr});
      continue;
    }
    // An image that opens is entered whatever the patterns say and is not put as a file; one that
    // yields no volume is matched like any other file.
    if (look_inside_images && dosfs::has_image_extension(e.name)) {
      std::shared_ptr<const dosfs::volume> image = dosfs::inner_image(vol, e);
      if (image != nullptr) {
        subdirectories.push_back({&e, std::move(image)});
        continue;
      }
    }
    if (matches(patterns, e.name)) {
      put_file(dos_path, e.name, dos_stamp{e.time, e.date}, e.size);
      ++files_found;
    }
  }

  for (const subdirectory& sub : subdirectories) {
    std::size_t length = dos_path.size();
    // The 1 is the backslash: with a limit of 66, a 53-byte path still takes a 12-byte name.
    if (length + 1 + std::strlen(sub.entry->name) > listing_format::max_path) {
      pass_over(pass_too_deep, dos_path, sub.entry->name);
      continue;
    }
    dos_path += '\\';
    dos_path += sub.entry->name;
    if (sub.image != nullptr) {
      enter_volume(*sub.image, dos_path, patterns);
    } else {
      visit(vol, *sub.entry, dos_path, patterns);
    }
    // Cuts the path back for the next subdirectory and for the caller.
    dos_path.resize(length);
  }
}

}  // namespace

void init_image_walk() {
  walked.clear();
}

void walk_volume(const dosfs::volume& vol, const dosfs::dir_entry& dir,
                 const std::string& dos_path, const pattern_set& patterns) {
  std::string path = dos_path;
  // An empty name marks the root.
  if (dir.name[0] == '\0') {
    enter_volume(vol, path, patterns);
  } else {
    visit(vol, dir, path, patterns);
  }
}

}  // namespace jex
