// Writes the seed corpora: a handful of valid inputs per fuzz target, built
// with the daemon's own code, into DIR/<target>/. Usage: vexa_fuzz_corpus DIR
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/crypto_api.h"
#include "crypto/policy_store.h"
#include "fuzz_support.h"
#include "grpc/modern_policy_adapter.h"
#include "grpc/vexa_c.pb.h"
#include "vexa/tunnel/vcompress.h"

namespace {

using fuzz::Bytes;

// Output root taken from the command line in main. Every seed lands in a subdirectory of it named
// after its fuzz target, so it must be set before the first Write.
std::filesystem::path gRoot;

// Creates DIR/target and any missing parents, then opens the file with trunc. Running the writer
// again over the same root therefore replaces each seed instead of appending to it.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path dir = gRoot / target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The string's characters are written as raw bytes with no terminating zero, so a text seed is
// exactly the text.
void WriteText(const std::string& target, const std::string& name, const std::string& text) {
  Write(target, name, Bytes(text.begin(), text.end()));
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
// Low byte first, the order fuzz::Input::u16 reads back: 600 (0x0258) appends 0x58 and then 0x02.
void AppendLe16(Bytes& to, uint16_t v) {
  to.push_back(static_cast<uint8_t>(v));
  to.push_back(static_cast<uint8_t>(v >> 8));
}

// An IPv4 packet of `length` bytes (header 20) from 10.1.2.3 to 192.0.2.7 with
// a repetitive payload (LZO shrinks it).
Bytes Ipv4(uint8_t protocol, unsigned length, uint16_t srcPort = 40000, uint16_t dstPort = 443) {
  // The packet starts zeroed, so checksum, identification and flag fields stay 0. The text repeats
  // from byte 28 on, past the IP header and the first 8 transport bytes. The pattern has 26
  // characters, so i % 26 never reaches its terminating zero.
  Bytes p(length, 0);
  for (unsigned i = 28; i < length; ++i) p[i] = static_cast<uint8_t>("GET /index.html HTTP/1.1\r\n"[i % 26]);
  // Version 4 with a header length of 5 words: the 20-byte header that byte 28 and the port
  // offsets assume.
  p[0] = 0x45;
  // Total length in network order: 300 gives 0x01, 0x2C.
  p[2] = static_cast<uint8_t>(length >> 8);
  p[3] = static_cast<uint8_t>(length);
  p[8] = 64;
  p[9] = protocol;
  // inet_addr already returns network byte order, so memcpy puts the address bytes in wire order
  // without a swap.
  const uint32_t src = inet_addr("10.1.2.3"), dst = inet_addr("192.0.2.7");
  std::memcpy(&p[12], &src, 4);
  std::memcpy(&p[16], &dst, 4);
  // Ports go only into TCP and UDP packets long enough to hold them, big-endian, in the first four
  // bytes after the header.
  if ((protocol == 6 || protocol == 17) && length >= 24) {
    p[20] = static_cast<uint8_t>(srcPort >> 8);
    p[21] = static_cast<uint8_t>(srcPort);
    p[22] = static_cast<uint8_t>(dstPort >> 8);
    p[23] = static_cast<uint8_t>(dstPort);
  }
  return p;
}

// A TCP SYN carrying an MSS option of 1460.
Bytes TcpSyn() {
  // 44 bytes: a 20-byte IP header and a 24-byte TCP header whose extra word holds the option.
  Bytes p = Ipv4(6, 44);
  p[32] = 0x60;  // data offset 6 words
  p[33] = 0x02;  // SYN
  // Option kind 2 (MSS), length 4, value 0x05B4 = 1460, big-endian.
  p[40] = 2;
  p[41] = 4;
  p[42] = 0x05;
  p[43] = 0xB4;
  return p;
}

// ICMP fragmentation needed (type 3 code 4, next-hop MTU 1400) quoting a TCP packet's header.
Bytes PacketTooBig() {
  // Only the first 28 bytes of this 60-byte TCP packet are quoted: its 20-byte header and the 8
  // bytes carrying the ports.
  Bytes quoted = Ipv4(6, 60);
  // 56 bytes: the IP header, the 8-byte ICMP header and the 28 quoted bytes.
  Bytes p = Ipv4(1, 20 + 8 + 28);
  p[20] = 3;
  p[21] = 4;
  // The next-hop MTU sits in the last two bytes of the ICMP header, packet offsets 26 and 27,
  // big-endian.
  p[26] = 1400 >> 8;
  p[27] = 1400 & 0xFF;
  std::memcpy(&p[28], quoted.data(), 28);
  return p;
}

// The plaintext body the sender builds around `inner` for a cipher of `block` bytes (0: none).
Bytes Body(const Bytes& inner, unsigned block) {
  // Pads inner plus two trailer bytes up to a whole number of blocks, then appends the pad length
  // and a 4. With 300 bytes and a 16-byte block, 302 rounds to 304 and the pad is 2, giving 300
  // bytes, 2 zeros and {2, 4}. With no cipher the pad is 0 and the body is 302 bytes.
  Bytes body = inner;
  unsigned total = static_cast<unsigned>(inner.size()) + 2;
  if (block != 0) total = (total + block - 1) / block * block;
  const unsigned pad = total - static_cast<unsigned>(inner.size()) - 2;
  body.insert(body.end(), pad, 0);
  body.push_back(static_cast<uint8_t>(pad));
  body.push_back(4);
  return body;
}

// One codec serves every call. The buffer is sized to the usual LZO worst case (input + input/16 +
// 67) and then cut to the length compress reports.
Bytes Lzo(const Bytes& data) {
  static VCompress codec;
  Bytes out(data.size() + data.size() / 16 + 67);
  out.resize(codec.compress(data.data(), data.size(), out.data(), out.size()));
  return out;
}

// Returns the block length of the suite's sender cipher, or 0 when that association holds no
// cipher handle, as for the suite with an empty cipher name. With 0, Body pads only for the
// trailer.
unsigned BlockOf(size_t suite) {
  const S_BSAD& sa = fuzz::Pair(suite).out;
  return sa.cipherHandles != nullptr && sa.cipherHandles[0] != nullptr ? sa.blockLength : 0;
}

void TunnelSeeds() {
  // One 300-byte TCP packet, plain and LZO-packed, serves every suite, so the seeds differ only by
  // suite and compression.
  const Bytes inner = Ipv4(6, 300);
  const Bytes packed = Lzo(inner);
  for (size_t s = 0; s < fuzz::kSuiteCount; ++s) {
    const unsigned block = BlockOf(s);
    // The file name comes from the suite, with "none" for the empty cipher: "aes_sha1", "none_md5"
    // and so on.
    const std::string name = std::string(fuzz::kSuites[s].cipher[0] ? fuzz::kSuites[s].cipher : "none") + "_" +
                             fuzz::kSuites[s].digest;
    // The suite rides in the high four bits of the packet type.
    const uint8_t type = static_cast<uint8_t>((s << 4) | 1);
    // The uncompressed seed carries length 0 and sequence 1. The LZO seed below carries the inner
    // packet's 300 as its uncompressed length, sequence 2, and a body built around the packed
    // bytes.
    Write("fuzz_decap_raw", name, fuzz::SealRawBody(s, type, 0, 1, Body(inner, block)));
    Write("fuzz_decap_raw", name + "_lzo",
          fuzz::SealRawBody(s, type, static_cast<uint16_t>(inner.size()), 2, Body(packed, block)));

    // Sealed-target layout: a control byte holding the suite index, a little-endian uncompressed
    // length, then the plaintext body. The compressed seed also sets 0x10 in the control byte,
    // clear of the suite indices 0 to 5.
    Bytes plain{static_cast<uint8_t>(s)};
    AppendLe16(plain, 0);
    Append(plain, Body(inner, block));
    Write("fuzz_decap_sealed", name, plain);
    Bytes compressed{static_cast<uint8_t>(s | 0x10)};
    AppendLe16(compressed, static_cast<uint16_t>(inner.size()));
    Append(compressed, Body(packed, block));
    Write("fuzz_decap_sealed", name + "_lzo", compressed);
  }
}

// Each seed is a little-endian declared length followed by the LZO stream of a UDP packet of
// exactly that length.
void LzoSeeds() {
  for (unsigned length : {200u, 600u, 1400u}) {
    const Bytes packet = Ipv4(17, length);
    Bytes seed;
    AppendLe16(seed, static_cast<uint16_t>(length));
    Append(seed, Lzo(packet));
    Write("fuzz_lzo", "packet_" + std::to_string(length), seed);
  }
  // Declares 100 bytes for a stream that expands to 600, so the declared size is smaller than the
  // data.
  Bytes shortDeclared;
  AppendLe16(shortDeclared, 100);
  Append(shortDeclared, Lzo(Ipv4(6, 600)));
  Write("fuzz_lzo", "declared_too_short", shortDeclared);
}

// Each seed is a control byte, a little-endian MTU, a little-endian MSS and then the packet, with
// the values taken from the table below.
void PacketSeeds() {
  struct Seed {
    const char* name;
    uint8_t control;
    uint16_t mtu;
    uint16_t mss;
    Bytes packet;
  };
  // UDP from port 999 to port 999, with the first payload byte after the UDP header set to 1.
  Bytes tunnel = Ipv4(17, 120, 999, 999);
  tunnel[28] = 1;
  // A 28-byte ARP request with no IP header: hardware type 1, protocol 0x0800, address lengths 6
  // and 4, opcode 1.
  Bytes arp(28, 0);
  arp[1] = 1;
  arp[2] = 0x08;
  arp[4] = 6;
  arp[5] = 4;
  arp[7] = 1;
  // The header length becomes 6 words, so the port bytes Ipv4 wrote at offsets 20 to 23 now sit
  // inside that option word. The 1400-byte packet is far above this seed's MTU of 200.
  Bytes options = Ipv4(17, 1400, 5000, 53);
  options[0] = 0x46;  // a 24-byte header: one word of options
  const std::vector<Seed> seeds = {
      {"tcp_syn_mss", 0, 1400, 1360, TcpSyn()},
      {"udp_to_fragment", 0, 576, 0, Ipv4(17, 1400, 5000, 53)},
      {"options_to_fragment", 1, 200, 0, options},
      {"tunnel_packet", 0, 1500, 0, tunnel},
      {"icmp_packet_too_big", 0, 1500, 0, PacketTooBig()},
      {"arp", 2, 1500, 0, arp},
  };
  for (const Seed& seed : seeds) {
    Bytes bytes{seed.control};
    AppendLe16(bytes, seed.mtu);
    AppendLe16(bytes, seed.mss);
    Append(bytes, seed.packet);
    Write("fuzz_packet", seed.name, bytes);
  }
}

void PolicyLineSeeds() {
  // A 40-hex-digit (20-byte) digest key and a 64-hex-digit (32-byte) cipher key, reused across the
  // lines below.
  const std::string hmac = "00112233445566778899aabbccddeeff00112233";
  const std::string key = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
  // A comment line, lower- and upper-case keywords and the ME address keyword, all with the
  // forward action.
  WriteText("fuzz_policy_lines", "forward",
            "# forward TCP to port 443 of a documentation network\n"
            "vexa_spad 0 out 192.0.2.0/24 198.51.100.0 255.255.255.0 6 0-0 443-443 255.255.255.255 forward 0 0 0\n"
            "VEXA_SPAD 0 OUT ME/32 0.0.0.0/0 0 0-0 0-0 0.0.0.0 FORWARD 0 0 0\n"
            "vexa_spad 0 in 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 255.255.255.255 forward 0 0 0\n");
  // Matching out and in lines under id 7 with source and destination swapped, port ranges
  // included. Only the outbound line ends with the two extra endpoint fields.
  WriteText("fuzz_policy_lines", "apply_pair",
            "vexa_spad 7 out 10.1.2.0/24 192.0.2.0/24 17 0-0 5000-5010 255.255.255.255 apply 0 0 1 sha1 " + hmac +
                " aes " + key + " 0.0.0.0 100 me 203.0.113.7:999\n"
                "vexa_spad 7 in 192.0.2.0/24 10.1.2.0/24 17 5000-5010 0-0 255.255.255.255 apply 0 0 1 sha1 " +
                hmac + " aes " + key + " 0.0.0.0 101\n");
  // Addresses given as start and end pairs rather than prefixes, with the reject and drop actions.
  WriteText("fuzz_policy_lines", "ranges_reject",
            "vexa_spad 3 in 10.0.0.1 10.0.0.9 192.0.2.1 192.0.2.200 6 1024-65535 80-80 0.0.0.0 reject 1 1 0\n"
            "vexa_spad 4 out 10.1.2.3/32 me/32 1 0-0 0-0 0.0.0.0 drop 0 0 0\n");
  // A digest-only policy: the cipher is named none, with key 00.
  WriteText("fuzz_policy_lines", "no_cipher",
            "vexa_spad 9 out 10.1.2.0/24 203.0.113.0/24 0 0-0 0-0 255.255.255.255 apply 0 0 0 sha256 " + key +
                " none 00 255.255.255.255 200 10.1.2.3:999 203.0.113.7\n");
}

void LogFilterSeeds() {
  WriteText("fuzz_log_filter", "rules",
            "# trace the tunnel port and ICMP\n"
            "logfilter 0 0.0.0.0 0.0.0.0 17 999 0 0\n"
            "logfilter in 10.1.2.3 192.0.2.7 6 40000 443 7\n"
            "LogFilter OUT 0.0.0.0 203.0.113.1 1 0 0 0\n");
  // Holds a direction word not used in the accepted rules, and a fourth field far beyond 32 bits.
  WriteText("fuzz_log_filter", "rejected", "logfilter sideways 1.2.3.4 5.6.7.8 6 1 2 3\nlogfilter 0 1 2 99999999999 0 0 0\n");
}

void SettingsSeeds() {
  WriteText("fuzz_settings", "client_ini",
            "[TOLV]\n"
            "VexaPort=999\n"
            "TCPMSS=1360\n"
            "CPUCore=2\n"
            "VirtualIP=10.252.0.0\n"
            "VirtualIPSubnet=255.252.0.0\n"
            "PATIP=192.0.2.10,192.0.2.11\n"
            "CacheStatus=true\n"
            "LoggingTraffics=false\n"
            "AddPolicyLogType=Minimum\n"
            "QueueReceiveBuffer=8388608\n"
            "IdleClientMinutes=1440\n"
            "MetricsFile=/run/vexad/metrics.prom\n"
            "\n"
            "[common]\n"
            "Path=/var/log/tolv/common.log\n"
            "Size=50\n"
            "PurgeCount=30\n"
            "Level=info\n"
            "syslogEnable=true\n"
            "\n"
            "[NetMonitor]\n"
            "SyslogEnable=on\n"
            "SyslogIPAdress=127.0.0.1\n"
            "DestinationPort=514\n");
  // Repeats keys with values at or past their edges: port 0x10000, an MSS of 12, a negative core,
  // a relative metrics path, and ';' between PAT addresses.
  WriteText("fuzz_settings", "rejections",
            "[TOLV]\nVexaPort=0x10000\nTCPMSS=12\nCPUCore=-1\nAddPolicyLogType=full\nMetricsFile=relative.prom\n"
            "VirtualIP=10.252.0.1\nPATIP=0.0.0.1;255.255.255.255\n");
}

// The lookup's result is ignored, so a name it does not know yields id 0.
uint32_t AlgId(const char* name) {
  uint32_t id = 0;
  CryptoGetAlgID(name, &id);
  return id;
}

varnek::messages::ModernPolicy Modern(uint32_t id, uint32_t direction) {
  varnek::messages::ModernPolicy p;
  p.set_policy_id(id);
  p.set_policy_name("site link");
  p.set_policy_type(1);
  p.set_is_enable(true);
  p.set_direction_type(direction);
  p.set_protocol_type(17);
  p.set_source_tunnel_type(3);
  p.set_source_tunnel_value(std::to_string(ntohl(inet_addr("10.1.2.0"))) + "/24");
  p.set_destination_tunnel_type(3);
  p.set_destination_tunnel_value(std::to_string(ntohl(inet_addr("192.0.2.0"))) + "-" +
                                 std::to_string(ntohl(inet_addr("192.0.2.99"))));
  p.set_destination_port("5000-5010");
  p.set_encryption_algorithm(AlgId("lumo2fast"));
  p.set_integrity_algorithm(AlgId("sha1"));
  p.set_encryption_key("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  p.set_integrity_key("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  p.set_tunnel_id(100 + 4 * id);
  p.set_detail_source_tunnel_type(1);
  p.set_detail_source_tunnel_value(ntohl(inet_addr("198.51.100.9")));
  p.set_detail_destination_tunnel_type(1);
  p.set_detail_destination_tunnel_value(ntohl(inet_addr("203.0.113.7")));
  return p;
}

// Protobuf wire bytes of the message, copied into a byte vector.
Bytes Serialized(const google::protobuf::MessageLite& message) {
  const std::string text = message.SerializeAsString();
  return Bytes(text.begin(), text.end());
}

void StoreAndRequestSeeds() {
  // The store: two records as the repository writes them, and the plaintext of one.
  std::vector<ModernPolicy> records = {ModernPolicyAdapter::toModernPolicy(Modern(1, 0)),
                                       ModernPolicyAdapter::toModernPolicy(Modern(2, 4))};
  // encrypt reads the vector's raw memory, two ModernPolicy records back to back, and fills file
  // with the stored form.
  std::vector<uint8_t> file;
  SystemPolicyRepository::encrypt(reinterpret_cast<const uint8_t*>(records.data()),
                                  static_cast<uint32_t>(records.size() * sizeof(ModernPolicy)), file);
  // A leading control byte of 0 precedes the encrypted file; the plaintext seed below starts with
  // 1 instead.
  Bytes raw{0};
  Append(raw, file);
  Write("fuzz_policy_store", "two_records", raw);
  // Control byte, the data length (32 bits), eight reserved bytes, the record.
  Bytes plain{1, static_cast<uint8_t>(sizeof(ModernPolicy) & 0xFF), static_cast<uint8_t>(sizeof(ModernPolicy) >> 8), 0,
              0};
  // The length bytes above take only the low 16 bits of sizeof(ModernPolicy) and leave the upper
  // two zero, which holds while a record is under 64 KiB.
  plain.insert(plain.end(), 8, 0);
  // The record is copied byte for byte from memory, so the seed follows ModernPolicy's layout on
  // the machine that writes it.
  const auto* record = reinterpret_cast<const uint8_t*>(&records[0]);
  plain.insert(plain.end(), record, record + sizeof(ModernPolicy));
  Write("fuzz_policy_store", "one_record_plaintext", plain);

  // Two records with apply time 0 and a third with apply time 3, the kind the control-service test
  // applies without storing.
  varnek::vexa_c_messages::PoliciesRequest modern;
  *modern.mutable_modern_policies()->add_modern_policies() = Modern(1, 0);
  *modern.mutable_modern_policies()->add_modern_policies() = Modern(2, 4);
  auto transient = Modern(3, 2);
  transient.set_apply_time(3);
  *modern.mutable_modern_policies()->add_modern_policies() = transient;
  Write("fuzz_policies_request", "modern", Serialized(modern));

  // The action packs the digest's id into the high 16 bits and the cipher's into the low 16; ids 2
  // and 1 would give 0x00020001.
  varnek::vexa_c_messages::PoliciesRequest advanced;
  advanced.set_must_restart(true);
  auto* a = advanced.mutable_advanced_policies()->add_advanced_policies();
  a->set_direction(1);
  a->set_source_address_state(2);
  a->set_source_ip(ntohl(inet_addr("10.1.2.0")));
  a->set_source_subnet_mask(0xFFFFFF00u);
  a->set_destination_address_state(2);
  a->set_destination_ip(ntohl(inet_addr("192.0.2.0")));
  a->set_destination_subnet_mask(0xFFFFFF00u);
  a->set_protocol(6);
  a->set_destination_port_start(443);
  a->set_destination_port_end(443);
  a->set_action(AlgId("sha1") << 16 | AlgId("aes"));
  a->set_tunnel_id(300);
  a->set_destination_tunnel_address_state(2);
  a->set_destination_tunnel_ip(ntohl(inet_addr("203.0.113.7")));
  a->set_authentication_key(std::string(20, '\x5a'));
  a->set_cryptography_key(std::string(16, '\x3c'));
  a->set_should_compress(true);
  // A second entry with only direction and action set to 0, all other fields at protobuf defaults.
  auto* f = advanced.mutable_advanced_policies()->add_advanced_policies();
  f->set_direction(0);
  f->set_action(0);
  Write("fuzz_policies_request", "advanced", Serialized(advanced));

  // end_port 0xFFFFFFFF below is wider than any 16-bit port.
  varnek::vexa_c_messages::PoliciesRequest access;
  auto* info = access.mutable_client_connection_info();
  info->set_client_ip(ntohl(inet_addr("10.252.0.5")));
  info->set_connected_server_ip(ntohl(inet_addr("198.51.100.9")));
  info->set_received_server_ip(ntohl(inet_addr("203.0.113.9")));
  info->set_user_id(42);
  auto* s = access.mutable_server_access_policies()->add_server_access_policies();
  s->set_server_ip(ntohl(inet_addr("192.0.2.0")));
  s->set_server_subnet_mask(0xFFFFFF00u);
  s->set_protocol(6);
  s->set_input_hash_key(std::string(20, '\x11'));
  s->set_input_encryption_key(std::string(16, '\x22'));
  s->set_output_hash_key(std::string(20, '\x33'));
  s->set_output_encryption_key(std::string(16, '\x44'));
  s->set_first_spi(500);
  s->set_start_port(80);
  s->set_end_port(0xFFFFFFFFu);
  s->set_action_type(AlgId("sha1") << 16 | AlgId("aes"));
  s->set_gateway_access_ip(ntohl(inet_addr("203.0.113.9")));
  Write("fuzz_policies_request", "server_access", Serialized(access));
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 and a usage line unless exactly one directory is given.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  // Crypto must be up first, because TunnelSeeds keys associations through fuzz::Pair and the
  // policy seeds look up algorithm ids.
  fuzz::InitCrypto();
  TunnelSeeds();
  LzoSeeds();
  PacketSeeds();
  PolicyLineSeeds();
  LogFilterSeeds();
  SettingsSeeds();
  StoreAndRequestSeeds();
  return 0;
}
