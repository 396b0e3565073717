/*
 * Builds each path by concatenating fixed names onto getAppDirectory(), which returns an empty
 * string, so every result is an absolute path from the root. Most getters only build a string. The
 * log getters go through getLogsDirectory(), which may create a directory on each call, and the
 * last two getters also change the filesystem. Nothing is cached, so every call repeats that work.
 */
#include "config/files_path_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

namespace {
// Each constant starts with a slash so it can follow getAppDirectory() directly, and the directory
// names end in one so file names can be appended.
const std::string kLogsDirectory = "/var/log/tolv/";
const std::string kNetplanYaml = "/etc/netplan/01-network-manager-all.yaml";
const std::string kUsfStorage = "/tmp/usfs/";
const std::string kDbBackup = "/tmp/tolv_db_backup/";
}  // namespace

// Every getter starts from this value, so a non-empty prefix here would move the whole tree at
// once.
std::string FilesPathHandler::getAppDirectory() { return ""; }
// Ends in a slash, so the config getters append bare file names to it.
std::string FilesPathHandler::getConfigsDirectory() { return getAppDirectory() + "/etc/tolv/"; }
std::string FilesPathHandler::getDataMigratorDirectory() { return getAppDirectory() + "/tmp/migrate/"; }

// OPTION_SIDE gives option.ini; CLIENT_SIDE and any other value give client.ini.
std::string FilesPathHandler::getOptionFileName(CallerSide side) {
  return getConfigsDirectory() + (side == OPTION_SIDE ? "option.ini" : "client.ini");
}

std::string FilesPathHandler::getInterfaceDnsOptionFileName() {
  return getConfigsDirectory() + "InterfaceDnsStatus.ini";
}
std::string FilesPathHandler::getNetplanYamlFilePath() { return getAppDirectory() + kNetplanYaml; }
// "_backup" is appended to the full file name, extension included, so the backup sits beside the
// original.
std::string FilesPathHandler::getNetplanYamlBackupFilePath() { return getNetplanYamlFilePath() + "_backup"; }
std::string FilesPathHandler::getHspadFileName() { return getConfigsDirectory() + "HSPAD.txt"; }
std::string FilesPathHandler::getGspadFileName() { return getConfigsDirectory() + "GSPAD.txt"; }
std::string FilesPathHandler::getLogFilterFileName() { return getConfigsDirectory() + "log_filter.txt"; }
std::string FilesPathHandler::getServerPoliciesFileName() {
  return getConfigsDirectory() + "server_policies.txt";
}
std::string FilesPathHandler::getDeviceSettingFileName() {
  return getConfigsDirectory() + "device_settings.ini";
}
std::string FilesPathHandler::getSnmpConfigFilePath() { return getConfigsDirectory() + "snmp.ini"; }
std::string FilesPathHandler::getNicConfigFilePath() { return getConfigsDirectory() + "nic_adapters.ini"; }
// The scripts live under /opt, not under the configs directory.
std::string FilesPathHandler::getLogBackupBatchFileName() { return getAppDirectory() + "/opt/tolv/backup_log.sh"; }
std::string FilesPathHandler::getConfigBackupBatchFileName() {
  return getAppDirectory() + "/opt/tolv/backup_config.sh";
}
std::string FilesPathHandler::getSqlBackupBatchFileName() { return getAppDirectory() + "/opt/tolv/backup_sql.sh"; }
std::string FilesPathHandler::getReplicationConfigFileName() {
  return getConfigsDirectory() + "replication.ini";
}
// A bare name with no directory, so it resolves against the process's working directory.
std::string FilesPathHandler::getReplicationSqlConfigFileName() { return "ReplicationConfiguration.sql"; }
std::string FilesPathHandler::getModernPolicyFileName() { return getConfigsDirectory() + "modern_policy.ini"; }

// Only the last path component is created, and mkdir's 0755 is further narrowed by the process
// umask. access only tests existence, so any existing entry at that path counts as success.
bool FilesPathHandler::createLogsDirectory() {
  const std::string directory = getAppDirectory() + kLogsDirectory;
  if (access(directory.c_str(), F_OK) == 0) return true;
  // Searchable for every reader of the logs, writable by the daemon only.
  return mkdir(directory.c_str(), 0755) == 0;
}

// Every log getter below calls this, so each of them may test for and create the directory. On
// failure the empty app directory comes back, and the log names become relative to the working
// directory.
std::string FilesPathHandler::getLogsDirectory() {
  return createLogsDirectory() ? getAppDirectory() + kLogsDirectory : getAppDirectory();
}

std::string FilesPathHandler::getTolvLog() { return getLogsDirectory() + "tolv.log"; }
std::string FilesPathHandler::getTolvCommandLog() { return getLogsDirectory() + "tolv_commands.log"; }
std::string FilesPathHandler::getTolvStatusLog() { return getLogsDirectory() + "tolv_status.log"; }
std::string FilesPathHandler::getTolvPoliciesLog() { return getLogsDirectory() + "tolv_policies.log"; }
// The suffix goes between the base name and ".log": a suffix of "_2" yields tolv_traffics_2.log.
std::string FilesPathHandler::getTolvTrafficsLog(const std::string& suffix) {
  return getLogsDirectory() + "tolv_traffics" + suffix + ".log";
}
std::string FilesPathHandler::getController2Log() { return getLogsDirectory() + "controller.log"; }
std::string FilesPathHandler::getLogServerLog() { return getLogsDirectory() + "logger.log"; }
std::string FilesPathHandler::getUserInfoCollectorLog() { return getLogsDirectory() + "uic.log"; }
std::string FilesPathHandler::getSettingServerLog() { return getLogsDirectory() + "settings.log"; }
std::string FilesPathHandler::getWatchDogLog() { return getLogsDirectory() + "WatchDog.log"; }
std::string FilesPathHandler::getGatewayAgentLog() { return getLogsDirectory() + "gateway_agent.log"; }
std::string FilesPathHandler::getCrashReportLogFileName() { return getLogsDirectory() + "crash_report.log"; }
std::string FilesPathHandler::getOtpLogFileName() { return getLogsDirectory() + "otp.log"; }
std::string FilesPathHandler::getPingageFileName() { return getLogsDirectory() + "pingage.txt"; }
std::string FilesPathHandler::getSlFilename() { return getLogsDirectory() + "sl.log"; }

// The PKI tree sits under the configs directory: pki/ holds cert/, ca/ and crl/, and the server
// certificate and private key are in pki/cert/.
std::string FilesPathHandler::getPkiFolderPath() { return getConfigsDirectory() + "pki/"; }
std::string FilesPathHandler::getCertificateFolderPath() { return getPkiFolderPath() + "cert/"; }
std::string FilesPathHandler::getCertificateAuthorityFolderPath() { return getPkiFolderPath() + "ca/"; }
std::string FilesPathHandler::getCertificateRevokeFolderPath() { return getPkiFolderPath() + "crl/"; }
std::string FilesPathHandler::getServerCertificateFilePath() { return getCertificateFolderPath() + "certificate.pem"; }
std::string FilesPathHandler::getServerPrivateKeyFilePath() { return getCertificateFolderPath() + "privatekey.pem"; }
// These files are not under pki/. ca.crt and the client_send, client_receive and vexa_send pairs
// sit directly in the configs directory, while the client_agent pairs and the vexa_receive pair
// are in its own cert/ subfolder.
std::string FilesPathHandler::getCaCertificateFilePath() { return getConfigsDirectory() + "ca.crt"; }
std::string FilesPathHandler::getClientAgentReceiveKeyFilePath() {
  return getConfigsDirectory() + "cert/client_agent_receive.key";
}
std::string FilesPathHandler::getClientAgentReceiveCertificateFilePath() {
  return getConfigsDirectory() + "cert/client_agent_receive.crt";
}
std::string FilesPathHandler::getClientAgentSendKeyFilePath() {
  return getConfigsDirectory() + "cert/client_agent_send.key";
}
std::string FilesPathHandler::getClientAgentSendCertificateFilePath() {
  return getConfigsDirectory() + "cert/client_agent_send.crt";
}
std::string FilesPathHandler::getClientSendKeyFilePath() { return getConfigsDirectory() + "client_send.key"; }
std::string FilesPathHandler::getClientSendCertificateFilePath() {
  return getConfigsDirectory() + "client_send.crt";
}
std::string FilesPathHandler::getClientReceiveKeyFilePath() { return getConfigsDirectory() + "client_receive.key"; }
std::string FilesPathHandler::getClientReceiveCertificateFilePath() {
  return getConfigsDirectory() + "client_receive.crt";
}
std::string FilesPathHandler::getVexaReceiveKeyFilePath() { return getConfigsDirectory() + "cert/vexa_receive.key"; }
std::string FilesPathHandler::getVexaReceiveCertificateFilePath() {
  return getConfigsDirectory() + "cert/vexa_receive.crt";
}
std::string FilesPathHandler::getVexaSendKeyFilePath() { return getConfigsDirectory() + "vexa_send.key"; }
std::string FilesPathHandler::getVexaSendCertificateFilePath() { return getConfigsDirectory() + "vexa_send.crt"; }

// Each call empties the directory by removing any existing one with all its contents and then
// creating a fresh one. Errors from both steps stay in the error code unreported, and the path is
// returned whether or not the directory now exists.
std::string FilesPathHandler::getUsfStorageDirectory() {
  const std::string directory = getAppDirectory() + kUsfStorage;
  boost::system::error_code error;
  if (boost::filesystem::is_directory(directory, error)) boost::filesystem::remove_all(directory, error);
  boost::filesystem::create_directory(directory, error);
  return directory;
}

std::string FilesPathHandler::getDbBackupDirectory() {
  const std::string directory = getAppDirectory() + kDbBackup;
  // The directory is created only when nothing exists at the path; an existing entry keeps
  // whatever mode it already has.
  if (access(directory.c_str(), F_OK) != 0) {
    // The umask is process-wide, so it is cleared only around mkdir and restored at once. Without
    // clearing it, the inherited mask would narrow the 0777 mode.
    const mode_t previous = umask(0);
    // The mkdir result is not checked, and the path is returned either way.
    mkdir(directory.c_str(), 0777);
    umask(previous);
  }
  return directory;
}
