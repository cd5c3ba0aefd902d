// Which of the three routes the stored connection options select. The
// engine reads it as it loads; xferget asks it too, to know whether sizes
// will be announced (only FTP mode gives a file's real size).
#pragma once

namespace xfer {

enum class ConnectionMode { Ftp, Url, Second };

// HttpMode non-zero selects the second mode, whatever FtpMode says;
// otherwise FtpMode non-zero (or missing) selects FTP mode, zero URL mode.
// Read from the connection key at each call.
ConnectionMode ReadConnectionMode();

} // namespace xfer
