#pragma once
// Collects the policy file lines the reader rejects, with the reason, while
// an object of this class lives on the reading thread (the configuration
// check). Without one the reader only logs them.
#include <string>
#include <vector>

class RejectedPolicyLines {
 public:
  struct Line {
    unsigned number = 0;
    std::string reason;
  };

  RejectedPolicyLines();
  ~RejectedPolicyLines();
  RejectedPolicyLines(const RejectedPolicyLines&) = delete;
  RejectedPolicyLines& operator=(const RejectedPolicyLines&) = delete;

  const std::vector<Line>& lines() const { return lines_; }

  // Called by the reader; does nothing unless a collector lives on this thread.
  static void report(unsigned number, const std::string& reason);

 private:
  std::vector<Line> lines_;
  RejectedPolicyLines* previous_;
};
