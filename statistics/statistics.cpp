/*
 * Keeps the one Statistics object behind instance() and release(), sorts a decapsulation error
 * code into the detail counter it belongs to, and builds the status line. The line walks
 * kReportOrder, which lists the counters in an order of its own rather than the enum's, and it
 * skips every counter still at zero.
 */
#include "statistics/statistics.h"

namespace varnek {

namespace {
// Set by instance() and deleted by release(), which also resets it to null so a later instance()
// builds a new object with every counter at zero.
Statistics* g_instance = nullptr;

struct Named {
  Statistics::Counter counter;
  const char* name;
};

// The order the status line shows them in.
constexpr Named kReportOrder[] = {
    {Statistics::AntiReplay, "AntiReplay"},
    {Statistics::DecFail, "DecFail"},
    {Statistics::DF2, "DF2"},
    {Statistics::DF7, "DF7"},
    {Statistics::Fragment, "Fragment"},
    {Statistics::SmallMTU, "SmallMTU"},
    {Statistics::SPINotFound, "SPINotFound"},
    {Statistics::DF1, "DF1"},
    {Statistics::DF3, "DF3"},
    {Statistics::DF4, "DF4"},
    {Statistics::DF5, "DF5"},
    {Statistics::DF6, "DF6"},
    {Statistics::DFCheck, "DFCheck"},
    {Statistics::DFMatch, "DFMatch"},
    {Statistics::EncFail, "EncFail"},
    {Statistics::InSpadNotFound, "InSpadNotFound"},
    {Statistics::OutSpadNotFound, "OutSpadNotFound"},
    {Statistics::NotSecure, "NotSecure"},
    {Statistics::InReject, "InReject"},
    {Statistics::OutReject, "OutReject"},
    {Statistics::DiscardNonIPv4, "DiscardNonIPv4"},
    {Statistics::QueueOverrun, "QueueOverrun"},
    {Statistics::Unreadable, "Unreadable"},
};
// Ties the table's length to the enum: a counter added to the enum without a report entry stops
// the build.
static_assert(std::size(kReportOrder) == Statistics::CounterCount);
}  // namespace

Statistics* Statistics::instance() {
  if (g_instance == nullptr) g_instance = new Statistics();
  return g_instance;
}

void Statistics::release() {
  delete g_instance;
  g_instance = nullptr;
}

// DecFail counts every failure, while only a listed code also counts in one detail counter, so
// DecFail can be larger than the sum of DF1 through DFMatch.
void Statistics::recordDecapsulateFail(E_VEXA_ERROR code) {
  bump(DecFail);
  switch (code) {
    case VEXA_INVALID_PAYLOAD_TYPE: bump(DF1); break;
    case VEXA_INTEGRITY_ERR: bump(DF2); break;
    case VEXA_BUFFER_NOT_ENOUGH: bump(DF3); break;
    case VEXA_INVALID_NEXT_HEADER: bump(DF4); break;
    case VEXA_INVALID_PAD_LEN: bump(DF5); break;
    case VEXA_INVALID_PAD_BYTE_CONTENT: bump(DF6); break;
    case VEXA_DECRYPT_ERR: bump(DF7); break;
    case VEXA_DECAPSULATED_CHECKAND_FILL_FAIL: bump(DFCheck); break;
    case VEXA_DECAPSULATED_MATCH_FAIL: bump(DFMatch); break;
    default: break;
  }
}

void Statistics::resetStatistics() {
  // Each counter is zeroed on its own, so a record made during the loop can survive in a counter
  // that has not been reached yet.
  for (auto& counter : counters_) counter.exchange(0);
}

std::string Statistics::getAllLogTypesCounts() const {
  std::string text;
  // A counter at zero adds nothing, so with no events the result is an empty string.
  for (const auto& entry : kReportOrder) addLogTypeCountToResult(count(entry.counter), entry.name, text);
  return text;
}

void Statistics::addLogTypeCountToResult(unsigned long long count, const std::string& name,
                                         std::string& text) {
  if (count == 0) return;
  text += name;
  text += ": ";
  text += std::to_string(count);
  text += ' ';
}

}  // namespace varnek
