#include "image_listing.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "image_report.h"
#include "listing.h"

namespace {

constexpr int kUnreadableStatus = 1;

std::string ListingText(const Listing& listing) {
  std::string text;
  for (const std::string& line : listing.lines) text += line + '\n';
  if (!listing.variables.empty()) text += "variables:\n";
  for (const std::string& variable : listing.variables) text += "  " + variable + '\n';
  for (const std::string& reason : listing.unlisted) text += "not listed: " + reason + '\n';
  return text;
}

}  // namespace

void ListImageFiles(std::span<const char* const> paths) {
  const ListingForm form = isatty(STDOUT_FILENO) ? ListingForm::kTerminal : ListingForm::kText;
  bool unreadable = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::vector<std::uint8_t> image;
    std::string text = std::string(i ? "\n" : "") + paths[i] + ":";
    if (ReadImageFile(paths[i], image)) {
      text += '\n' + ListingText(ListImage(image, form));
    } else {
      unreadable = true;
      text += " cannot be read\n";
    }
    // A listing that cannot be written is one that no one has.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) unreadable = true;
  }
  if (std::fflush(stdout) != 0) unreadable = true;
  ExitConsole(unreadable ? kUnreadableStatus : 0);
}
