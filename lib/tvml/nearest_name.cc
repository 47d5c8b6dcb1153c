#include "tvml/nearest_name.h"

#include <algorithm>
#include <cstdlib>

namespace tvml {

namespace {

// The optimal string alignment distance of a and b, or more than `bound`
// when it exceeds it (the rows are not filled past what could still stay
// within it).
size_t Distance(const std::string& a, const std::string& b, size_t bound) {
  const size_t n = a.size();
  const size_t m = b.size();
  if ((n > m ? n - m : m - n) > bound) return bound + 1;
  std::vector<size_t> before(m + 1), last(m + 1), row(m + 1);
  for (size_t j = 0; j <= m; ++j) last[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    row[0] = i;
    size_t smallest = row[0];
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
      smallest = std::min(smallest, row[j]);
    }
    if (smallest > bound) return bound + 1;
    before.swap(last);
    last.swap(row);
  }
  return last[m];
}

}  // namespace

std::string NearestName(const std::string& text, const std::vector<std::string>& names) {
  std::string nearest;
  size_t best = 0;
  for (const std::string& name : names) {
    if (name == text) return std::string();
    const size_t bound = std::max<size_t>(1, name.size() / 3);
    const size_t distance = Distance(text, name, nearest.empty() ? bound : best - 1);
    // A name every letter of which would change is no misspelling of it.
    if (distance <= bound && distance < std::max(text.size(), name.size()) &&
        (nearest.empty() || distance < best)) {
      nearest = name;
      best = distance;
      if (best == 1) {
        // Nothing can be nearer, but the text may still be a name itself.
        for (const std::string& other : names) {
          if (other == text) return std::string();
        }
        return nearest;
      }
    }
  }
  return nearest;
}

std::string DidYouMean(const std::string& text, const std::vector<std::string>& names) {
  const std::string nearest = NearestName(text, names);
  return nearest.empty() ? std::string() : " (did you mean " + nearest + "?)";
}

std::string JoinNames(const std::vector<std::string>& names, const std::string& last) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " " + last + " " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace tvml
