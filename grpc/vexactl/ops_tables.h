#pragma once
// vexactl's human-readable views of the operator's service: aligned tables,
// readable byte counts and ages; and the JSON form for scripts.
#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "grpc/vexa_ops.pb.h"

// "0B", "1023B", "1.5KB", "2KB", "1MB", ...
std::string readableBytes(uint64_t n);
// Seconds as "42s", "3m12s", "5h07m", "2d03h".
std::string formatAge(int64_t seconds);

// Columns padded to their widest cell, two blanks apart; the cells of
// `rightAligned` columns are aligned right.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header, std::vector<bool> rightAligned = {});
  void add(std::vector<std::string> row);
  std::string render() const;

 private:
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> right_;
};

// `now` is the reader's clock in seconds since the epoch, for ages.
std::string renderStatus(const varnek::vexa_ops::StatusResponse& status);
std::string renderPolicies(const varnek::vexa_ops::PolicyList& list, int64_t now);
std::string renderClients(const varnek::vexa_ops::ClientList& list, int64_t now);
// Every field, zero or not, under its proto name.
std::string toJson(const google::protobuf::Message& message);
