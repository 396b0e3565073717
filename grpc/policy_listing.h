#pragma once
// The policy database as the operator reads it: every entry of every list and
// table in the order a lookup tries them, with its selector and decision as
// structured values and its association's traffic. Keys are never shown.
#include <string>

#include "grpc/vexa_ops.pb.h"

class CSPADEntry;
class CSPADTables;

namespace varnek {

// Fills one row. `table` names the list, `key` the keyed table's address
// (dotted; empty for the lists).
void describePolicy(const CSPADEntry& entry, const std::string& table, const std::string& key,
                    vexa_ops::Policy& row);
// Every entry: outbound first, then inbound; each as priority list, the
// destination-keyed table, the source-keyed table and the general list, keys
// in ascending address order. The caller holds the policy lock.
void listPolicies(CSPADTables& tables, vexa_ops::PolicyList& list);

}  // namespace varnek

namespace varnek {
// Entries in all lists and tables. The caller holds the policy lock.
size_t countPolicies(CSPADTables& tables);
}  // namespace varnek
