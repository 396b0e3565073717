#pragma once
// The one catalogue of file and directory names. Shared by the whole product
// family, so it also names files this daemon never opens.
#include <cstdint>
#include <string>

class FilesPathHandler {
 public:
  // Selects the settings file: 1 the option file, any other value the client file.
  enum CallerSide : uint8_t {
    OPTION_SIDE = 1,
    CLIENT_SIDE = 2,
  };

  static std::string getAppDirectory();
  static std::string getConfigsDirectory();
  static std::string getDataMigratorDirectory();
  static std::string getOptionFileName(CallerSide side);
  static std::string getInterfaceDnsOptionFileName();
  static std::string getNetplanYamlFilePath();
  static std::string getNetplanYamlBackupFilePath();
  static std::string getHspadFileName();
  static std::string getGspadFileName();
  static std::string getLogFilterFileName();
  static std::string getServerPoliciesFileName();
  static std::string getDeviceSettingFileName();
  static std::string getSnmpConfigFilePath();
  static std::string getNicConfigFilePath();
  static std::string getLogBackupBatchFileName();
  static std::string getConfigBackupBatchFileName();
  static std::string getSqlBackupBatchFileName();
  static std::string getReplicationConfigFileName();
  static std::string getReplicationSqlConfigFileName();
  static std::string getModernPolicyFileName();

  // "/var/log/tolv/", created if missing; "" (current directory) if that fails.
  static std::string getLogsDirectory();
  static bool createLogsDirectory();
  static std::string getTolvLog();
  static std::string getTolvCommandLog();
  static std::string getTolvStatusLog();
  static std::string getTolvPoliciesLog();
  static std::string getTolvTrafficsLog(const std::string& suffix);
  static std::string getController2Log();
  static std::string getLogServerLog();
  static std::string getUserInfoCollectorLog();
  static std::string getSettingServerLog();
  static std::string getWatchDogLog();
  static std::string getGatewayAgentLog();
  static std::string getCrashReportLogFileName();
  static std::string getOtpLogFileName();
  static std::string getPingageFileName();
  static std::string getSlFilename();

  static std::string getPkiFolderPath();
  static std::string getCertificateFolderPath();
  static std::string getCertificateAuthorityFolderPath();
  static std::string getCertificateRevokeFolderPath();
  static std::string getServerCertificateFilePath();
  static std::string getServerPrivateKeyFilePath();
  static std::string getCaCertificateFilePath();
  static std::string getClientAgentReceiveKeyFilePath();
  static std::string getClientAgentReceiveCertificateFilePath();
  static std::string getClientAgentSendKeyFilePath();
  static std::string getClientAgentSendCertificateFilePath();
  static std::string getClientSendKeyFilePath();
  static std::string getClientSendCertificateFilePath();
  static std::string getClientReceiveKeyFilePath();
  static std::string getClientReceiveCertificateFilePath();
  static std::string getVexaReceiveKeyFilePath();
  static std::string getVexaReceiveCertificateFilePath();
  static std::string getVexaSendKeyFilePath();
  static std::string getVexaSendCertificateFilePath();

  // Removed and created afresh on every call, so the caller always gets it empty.
  static std::string getUsfStorageDirectory();
  // Created (mode 0777, umask cleared for the call) if missing.
  static std::string getDbBackupDirectory();
};
