#pragma once
// The tester core's public face: byte strings, the monotonic clock, hex
// codec and what a conversion made of a text, request sender, receive
// buffers, response capture, the platform services, the deadline waker, the
// window-thread queue, the result type of expected failures, a file
// written whole and a file descriptor on both systems.
// Other libraries may include these headers and nothing else of core/: the
// build reads this list (core/CMakeLists.txt) and refuses any other core
// header outside core.

#include "core/byte_string.h"
#include "core/clock.h"
#include "core/deadline_waker.h"
#include "core/decimal_text.h"
#include "core/file_descriptor.h"
#include "core/hex_codec.h"
#include "core/hex_conversion.h"
#include "core/pattern_clock.h"
#include "core/platform_services.h"
#include "core/realtime_broker.h"
#include "core/receive_buffers.h"
#include "core/request_sender.h"
#include "core/response_capture.h"
#include "core/result.h"
#include "core/whole_file.h"
#include "core/window_queue.h"
