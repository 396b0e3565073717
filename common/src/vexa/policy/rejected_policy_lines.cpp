/*
 * Keeps a per-thread stack of collectors: constructing one pushes it, destroying it restores the
 * previous one, and report feeds only the innermost.
 */
#include "vexa/policy/rejected_policy_lines.h"

namespace {
thread_local RejectedPolicyLines* t_collector = nullptr;
}

RejectedPolicyLines::RejectedPolicyLines() : previous_(t_collector) { t_collector = this; }

RejectedPolicyLines::~RejectedPolicyLines() { t_collector = previous_; }

void RejectedPolicyLines::report(unsigned number, const std::string& reason) {
  if (t_collector != nullptr) t_collector->lines_.push_back({number, reason});
}
