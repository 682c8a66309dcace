#!/usr/bin/env python3
"""Writes the committed seed corpus of the fuzz targets (fuzz/corpus/<target>/)
from real frames of the tool and of the simulator. Run from anywhere; it
rewrites the seed-* files and leaves other files (kept findings) alone."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(*frame):
    c = crc16(bytes(frame))
    return bytes(frame) + bytes([c & 0xFF, c >> 8])


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


# ---- answers: [count byte] + per operation [op, slave, mode, purge, 8 argument bytes] + line bytes
# purge: low 6 bits the bytes a purge drops; 0x40 the harness makes the answer's slave,
# function and byte count or echo the request's; 0x80 it makes its CRC correct.
OP = {"CommandEnable": 0, "CommandHold": 3, "ReadStatusWord": 9, "ReadReductionWait": 16,
      "ReadCpuTemperature": 26, "WriteControlWord": 27, "WriteRunSpeed": 31,
      "ReadPulseLength": 37, "ReadActualPosition": 38, "ReadTargetPosition": 39,
      "ReadDeviceId": 46, "ReadResolutionFactor": 47, "ReadSensorConfig": 48,
      "ReadTotalTravel": 49, "WritePulseLength": 50, "WriteTargetPosition": 52,
      "WriteSensorConfig": 53}


def op(name, slave=1, mode=0, purge=0x3F, arg=0):
    return bytes([OP[name], slave, mode, purge]) + struct.pack("<q", arg)


def answers(name, ops, line):
    write("answers", name, bytes([len(ops) - 1]) + b"".join(ops) + line)


answers("status-word", [op("ReadStatusWord")], with_crc(1, 4, 2, 0x00, 0x05))
answers("cpu-temperature", [op("ReadCpuTemperature", 3)], with_crc(3, 4, 2, 0x00, 0x2A))
answers("actual-position-negative", [op("ReadActualPosition")], with_crc(1, 3, 4, 0xFF, 0xFF, 0xFE, 0x0C))
answers("pulse-length", [op("ReadPulseLength", 2)], with_crc(2, 3, 4, 0x00, 0x00, 0x00, 0x0A))
answers("target-position", [op("ReadTargetPosition", purge=3)],
        b"\x01\x03\x04" + with_crc(1, 3, 4, 0x00, 0x01, 0x86, 0xA0))
answers("device-id", [op("ReadDeviceId")], with_crc(1, 3, 8, 0x07, 0x5B, 0xCD, 0x15, 0, 0, 0, 0))
answers("resolution-factor", [op("ReadResolutionFactor")], with_crc(1, 3, 8, 0, 50, 0, 0, 0, 0, 0, 0))
answers("sensor-config-high-bit", [op("ReadSensorConfig")],
        with_crc(1, 3, 8, 0, 0, 0, 0, 0x80, 0x08, 0x00, 0x00))
answers("total-travel", [op("ReadTotalTravel")], with_crc(1, 3, 8, 0, 0, 0, 1, 0x2A, 0x05, 0xF2, 0x00))
answers("reduction-wait-bad-crc", [op("ReadReductionWait")], bytes([1, 4, 2, 0x01, 0xF4, 0, 0]))
answers("exception-answer", [op("ReadStatusWord")], with_crc(1, 0x84, 2))
answers("short-answer", [op("ReadActualPosition")], with_crc(1, 3, 4, 0, 0, 0, 7)[:-1])
answers("other-slave-answer", [op("ReadStatusWord", 2)], with_crc(5, 4, 2, 0x12, 0x34))
answers("command-echo", [op("CommandEnable")], with_crc(1, 6, 0, 0, 0, 0))
answers("control-word-write", [op("WriteControlWord", arg=0x2003)], with_crc(1, 6, 0, 8, 0x03, 0x20))
answers("run-speed-write", [op("WriteRunSpeed", arg=600)], with_crc(1, 6, 0, 0x40, 0x02, 0x58))
answers("pulse-length-write", [op("WritePulseLength", arg=10)], with_crc(1, 16, 0, 0x2A, 0, 2))
answers("target-write-negative", [op("WriteTargetPosition", arg=-250000)], with_crc(1, 16, 0, 0x2E, 0, 2))
answers("sensor-config-write", [op("WriteSensorConfig", arg=0x30080000)], with_crc(1, 16, 0, 0x84, 0, 4))
answers("write-cut-short", [op("WriteRunSpeed", mode=0x51, arg=100)], with_crc(1, 6, 0, 0x40, 0, 100))
answers("late-answer-then-read", [op("ReadStatusWord", purge=0), op("CommandHold", purge=0), op("ReadStatusWord")],
        with_crc(1, 4, 2, 0, 5)[:5] + with_crc(1, 4, 2, 0, 5)[5:] + with_crc(1, 6, 0, 0, 0, 8) +
        with_crc(1, 4, 2, 0, 1))
answers("garbage", [op("ReadTotalTravel")], bytes(range(0xF0, 0xFF)))
answers("wrong-value-echo", [op("WriteRunSpeed", arg=600)], with_crc(1, 6, 0, 0x40, 0x02, 0x59))
answers("wrong-count-echo", [op("WritePulseLength", arg=10)], with_crc(1, 16, 0, 0x2A, 0, 3))
answers("wrong-register-echo", [op("CommandHold")], with_crc(1, 6, 0, 1, 0, 8))
answers("wrong-byte-count", [op("ReadPulseLength", 2)], with_crc(2, 3, 2, 0, 0, 0, 0x0A))
answers("wrong-function", [op("ReadStatusWord")], with_crc(1, 3, 2, 0x00, 0x05))
answers("noise-answer", [op("ReadActualPosition")], bytes([0x35, 0x7E, 0xC7, 0x10, 0x59, 0xA2, 0xEB, 0x34, 0x7D]))
answers("exception-then-read", [op("ReadStatusWord", purge=0), op("ReadStatusWord")],
        with_crc(1, 0x84, 4) + with_crc(1, 4, 2, 0, 5))
answers("exception-of-another-slave", [op("WriteTargetPosition", arg=7)], with_crc(3, 0x90, 4) + b"\x00\x00\x00")
answers("target-other-slave", [op("ReadTargetPosition", purge=3)],
        b"\x01\x03\x04" + with_crc(2, 3, 4, 0x00, 0x01, 0x86, 0xA0) + with_crc(1, 3, 4, 0, 0, 0, 1))
answers("reduction-wait-other-slave", [op("ReadReductionWait")], with_crc(2, 4, 2, 0x01, 0xF4))
answers("sealed-own-answer", [op("ReadTotalTravel", purge=0xFF)], bytes(range(0x80, 0x8D)))

# ---- sim requests: 7 round-trip bytes, then chunks [header, time step, bytes]
ROUND_TRIP = bytes([1, 0x00, 0x2E, 0x00, 0x02, 0x10, 0x00])


def chunk(frame, silence=False, seal=False, step=1):
    assert len(frame) < 64
    return bytes([len(frame) | (0x40 if silence else 0) | (0x80 if seal else 0), step]) + frame


def sim(name, *chunks, round_trip=ROUND_TRIP):
    write("sim_requests", name, round_trip + b"".join(chunks))


read_status = with_crc(1, 4, 0, 0, 0, 1)
enable = with_crc(1, 6, 0, 0, 0, 0)
jog = with_crc(1, 6, 0, 0, 0, 0x10)
hold = with_crc(1, 6, 0, 0, 0, 0x08)
seek = with_crc(1, 6, 0, 0, 0x04, 0x00)
target = with_crc(1, 16, 0, 0x2E, 0, 2, 4, 0, 0, 0x27, 0x10)
sensor = with_crc(1, 16, 0, 0x84, 0, 4, 8, 0, 0, 0, 0, 0x30, 0x08, 0, 0)
read_position = with_crc(1, 3, 0, 0x2C, 0, 2)
read_travel = with_crc(1, 3, 0x10, 0x08, 0, 4)
sim("status-poll", chunk(read_status), chunk(read_position, step=5), chunk(read_travel))
sim("jog-and-hold", chunk(enable), chunk(jog, step=50), chunk(read_position, step=100), chunk(hold))
sim("move-to-target", chunk(target), chunk(enable), chunk(read_position, step=200), chunk(read_position, step=200))
sim("seek-origin", chunk(sensor), chunk(seek, step=10), chunk(read_status, step=250))
sim("two-frames-one-chunk", chunk(read_status + read_position))
sim("frame-in-two-chunks", chunk(target[:5]), chunk(target[5:], silence=True))
sim("stalled-frame", chunk(read_position[:5], silence=True), chunk(read_status))
sim("bad-crc", chunk(read_status[:-1] + b"\x00"), chunk(read_status))
sim("unknown-function", chunk(with_crc(1, 0x2B, 0x0E, 1, 0), silence=True))
sim("read-too-many", chunk(with_crc(1, 3, 0, 0, 0, 126)), chunk(with_crc(1, 4, 0xFF, 0xFF, 0, 2)))
sim("sealed-write", chunk(bytes([1, 16, 0, 0x40, 0, 1, 2, 0x01, 0x2C, 0, 0]), seal=True))
sim("round-trip-block", round_trip=bytes([6, 0x00, 0x84, 0x30, 0x08, 0x00, 0x03]))

# ---- numbers: [mode] + mode bytes
def number_text(name, text):
    write("numbers", "text-" + name, b"\x00" + text.encode())


for name, text in [("grouped", "3,840,000"), ("fraction", "4687.500"), ("blanks", " 2.5\t"),
                   ("signed", "+12"), ("minus-zero", "-0.00"), ("exponent", "1e5"),
                   ("comma-first", ",5"), ("long", "9" * 320), ("tiny", "0." + "0" * 330 + "1")]:
    number_text(name, text)
for name, value, decimals in [("half", 2.5, 0), ("minus-half", -2.5, 2), ("current", 1.005, 2),
                              ("max-u32", 4294967295.0, 0), ("huge", 1e300, 0x83), ("small", -1e-7, 0x83)]:
    write("numbers", "double-" + name, b"\x01" + struct.pack("<d", value) + bytes([decimals]))
write("numbers", "integer-min", b"\x02" + struct.pack("<q", -2**63))
write("numbers", "integer-big", b"\x02" + struct.pack("<q", 2**53 + 1))


def box(name, number, pulses, text, current=(300, 50), speed_factor=100):
    figures = struct.pack(">HHH", current[0], current[1], speed_factor)
    write("numbers", "box-" + name, b"\x03" + bytes([number + 24 * pulses]) + figures + text.encode())


box("current", 0, 0, "1.5")
box("current-above", 0, 0, "3.01")
box("run-speed", 4, 0, "300")
box("start-speed-fine", 5, 1, "12.5")
box("homing-speed", 17, 2, "60")
box("pulse-length", 9, 0, "10")
box("deviation", 11, 1, "1,000,000")
box("filter", 6, 0, "31")
box("bandwidth", 14, 0, "200000")


def read_back(name, raw, speed_factor, base, resolution, current):
    write("numbers", "read-back-" + name,
          b"\x04" + struct.pack(">HHHBH", raw, speed_factor, current, base, resolution))


read_back("fine", 600, 100, 0, 50, 150)
read_back("coarse", 9600, 32767, 2, 50, 65535)
read_back("factor-zero", 1, 1, 1, 0, 0)
