/*
 * Checks that each FilesPathHandler getter that creates nothing returns its expected fixed path.
 * Most paths lie under /etc/tolv, with a few under /etc/netplan, /opt/tolv and /tmp. The app
 * directory is empty and the SQL file name is bare. The table runs every getter while it is built,
 * and each row then gets its own EXPECT, so every mismatch is reported separately.
 */
#include "config/files_path_handler.h"

#include <gtest/gtest.h>

namespace {

// Only the getters that create nothing on the machine; the logs directory and
// the temporary directories are created by their getters and stay untested here.
TEST(FilesPathHandlerTest, FixedNames) {
  using F = FilesPathHandler;
  struct Case {
    // Held as std::string, so EXPECT_EQ compares text rather than pointers.
    std::string actual;
    const char* expected;
  };
  const Case cases[] = {
      {F::getAppDirectory(), ""},
      {F::getConfigsDirectory(), "/etc/tolv/"},
      {F::getDataMigratorDirectory(), "/tmp/migrate/"},
      {F::getOptionFileName(F::OPTION_SIDE), "/etc/tolv/option.ini"},
      {F::getOptionFileName(F::CLIENT_SIDE), "/etc/tolv/client.ini"},
      {F::getOptionFileName(static_cast<F::CallerSide>(0)), "/etc/tolv/client.ini"},
      {F::getInterfaceDnsOptionFileName(), "/etc/tolv/InterfaceDnsStatus.ini"},
      {F::getNetplanYamlFilePath(), "/etc/netplan/01-network-manager-all.yaml"},
      {F::getNetplanYamlBackupFilePath(), "/etc/netplan/01-network-manager-all.yaml_backup"},
      {F::getHspadFileName(), "/etc/tolv/HSPAD.txt"},
      {F::getGspadFileName(), "/etc/tolv/GSPAD.txt"},
      {F::getLogFilterFileName(), "/etc/tolv/log_filter.txt"},
      {F::getServerPoliciesFileName(), "/etc/tolv/server_policies.txt"},
      {F::getDeviceSettingFileName(), "/etc/tolv/device_settings.ini"},
      {F::getSnmpConfigFilePath(), "/etc/tolv/snmp.ini"},
      {F::getNicConfigFilePath(), "/etc/tolv/nic_adapters.ini"},
      {F::getLogBackupBatchFileName(), "/opt/tolv/backup_log.sh"},
      {F::getConfigBackupBatchFileName(), "/opt/tolv/backup_config.sh"},
      {F::getSqlBackupBatchFileName(), "/opt/tolv/backup_sql.sh"},
      {F::getReplicationConfigFileName(), "/etc/tolv/replication.ini"},
      {F::getReplicationSqlConfigFileName(), "ReplicationConfiguration.sql"},
      {F::getModernPolicyFileName(), "/etc/tolv/modern_policy.ini"},
      {F::getPkiFolderPath(), "/etc/tolv/pki/"},
      {F::getCertificateFolderPath(), "/etc/tolv/pki/cert/"},
      {F::getCertificateAuthorityFolderPath(), "/etc/tolv/pki/ca/"},
      {F::getCertificateRevokeFolderPath(), "/etc/tolv/pki/crl/"},
      {F::getServerCertificateFilePath(), "/etc/tolv/pki/cert/certificate.pem"},
      {F::getServerPrivateKeyFilePath(), "/etc/tolv/pki/cert/privatekey.pem"},
      {F::getCaCertificateFilePath(), "/etc/tolv/ca.crt"},
      {F::getClientAgentReceiveKeyFilePath(), "/etc/tolv/cert/client_agent_receive.key"},
      {F::getClientAgentReceiveCertificateFilePath(), "/etc/tolv/cert/client_agent_receive.crt"},
      {F::getClientAgentSendKeyFilePath(), "/etc/tolv/cert/client_agent_send.key"},
      {F::getClientAgentSendCertificateFilePath(), "/etc/tolv/cert/client_agent_send.crt"},
      {F::getClientSendKeyFilePath(), "/etc/tolv/client_send.key"},
      {F::getClientSendCertificateFilePath(), "/etc/tolv/client_send.crt"},
      {F::getClientReceiveKeyFilePath(), "/etc/tolv/client_receive.key"},
      {F::getClientReceiveCertificateFilePath(), "/etc/tolv/client_receive.crt"},
      {F::getVexaReceiveKeyFilePath(), "/etc/tolv/cert/vexa_receive.key"},
      {F::getVexaReceiveCertificateFilePath(), "/etc/tolv/cert/vexa_receive.crt"},
      {F::getVexaSendKeyFilePath(), "/etc/tolv/vexa_send.key"},
      {F::getVexaSendCertificateFilePath(), "/etc/tolv/vexa_send.crt"},
  };
  // Rows are untraced, so a failure is identified by its printed values.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

}  // namespace
