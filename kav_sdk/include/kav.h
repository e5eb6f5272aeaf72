#ifndef KAV_H
#define KAV_H

// Every public header of the kit.

// Foundation
#include "kav_error.h"
#include "kav_string.h"
#include "kav_time.h"
#include "kav_flags.h"
#include "kav_startup.h"
#include "kav_value.h"
#include "kav_json.h"
#include "kav_node.h"
#include "kav_profilemanager.h"
#include "kav_commandline.h"
#include "kav_eventmanager.h"
#include "kav_timer.h"

// Hashes and the crypt facade
#include "hl_exception.h"
#include "hl_hashwrapper.h"
#include "hl_md5.h"
#include "hl_md5wrapper.h"
#include "hl_sha1.h"
#include "hl_sha1wrapper.h"
#include "hl_sha256.h"
#include "hl_sha256wrapper.h"
#include "hl_sha2ext.h"
#include "hl_sha384wrapper.h"
#include "hl_sha512wrapper.h"
#include "kav_crypt.h"
#include "kav_aes.h"
#include "kav_des.h"

// Database
#include "kav_sqlite3.h"

// Operating-system classes
#include "kav_osmutex.h"
#include "kav_osevent.h"
#include "kav_osthread.h"
#include "kav_osfile.h"
#include "kav_ossocket_decl.h"
#include "kav_ostcpsocket.h"
#include "kav_ostcpsocketserver.h"
#include "kav_ostcpsocketconnector.h"
#include "kav_osudpsocket.h"
#include "kav_osudpsocketserver.h"
#include "kav_osudpmulticastsocket.h"
#include "kav_osudpmulticastsocketserver.h"
#include "kav_osnetworkutility.h"
#include "kav_osserialcom.h"
#include "kav_protocoldata.h"
#include "kav_osutility.h"

// Services
#include "kav_tframequeue.h"
#include "kav_tcpcommands.h"

// Velt and Vorplex
#include "kav_veltframe.h"
#include "kav_velttcpclient.h"
#include "kav_velttcpclientzor.h"
#include "kav_veltservertcp.h"
#include "kav_veltservertcpclient.h"
#include "kav_veltlogicparser.h"
#include "kav_veltlogic.h"
#include "kav_vorplexframe.h"
#include "kav_vorplexuidgenerator.h"
#include "kav_vorplexnode.h"

#endif
