#pragma once
// The tester core's public face: byte strings, hex codec, request sender,
// receive buffers, response capture, the serial component and its seams,
// the line trace and its files.
// Other libraries may include these headers (and the device backends,
// core/*_serial_device.h) and nothing else of core/: the build reads this
// list (core/CMakeLists.txt) and refuses any other core header outside core.

#include "core/byte_string.h"
#include "core/comm32.h"
#include "core/decimal_text.h"
#include "core/hex_codec.h"
#include "core/line_trace.h"
#include "core/link_control.h"
#include "core/link_settings.h"
#include "core/pattern_clock.h"
#include "core/platform_services.h"
#include "core/port_check.h"
#include "core/port_holders.h"
#include "core/realtime_broker.h"
#include "core/receive_buffers.h"
#include "core/request_sender.h"
#include "core/response_capture.h"
#include "core/serial_device.h"
#include "core/trace_file.h"
#include "core/window_queue.h"
