#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the project's test vectors.

Run it again after changing a target's input format; minimise grown corpora
with libFuzzer's -merge=1 (scripts/fuzz --merge)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(ver, adr, cid1, cid2, info):
    lenid = len(info) * 2
    lchk = (-(sum((lenid >> s) & 0xF for s in (0, 4, 8)))) % 16
    body = "%02X%02X%02X%02X%04X" % (ver, adr, cid1, cid2, lchk << 12 | lenid) + info.hex().upper()
    chk = (-sum(body.encode())) % 65536
    return b"~" + body.encode() + b"%04X" % chk + b"\r"


def f32(v):
    return struct.pack("<f", v)


AC = bytes([2]) + (f32(220) * 3 + f32(50) + b"\0") + (b"\x20" * 16 + b"\0") + f32(1) * 3
AC_STATES = bytes([0, 3, 1, 0, 1])
AC_ALARMS = bytes([2]) + (bytes([0, 0, 0, 0, 0, 8]) + bytes(8)) * 2 + bytes(3)
RC = bytes([0]) + f32(53.5) + bytes([1]) + f32(12.5) + bytes([4]) + f32(30) + b"\x20" * 4 + f32(5) + f32(1)
RC_STATES = bytes([0, 1, 0, 1, 0, 1, 0])
RC_ALARMS = bytes([0, 1, 0, 4, 0, 0, 0, 0])
DC = f32(53.5) + f32(12.5) + bytes([1]) + f32(5) + bytes([1]) + f32(30) + bytes([1]) + b"\x20" * 4
DC_ALARMS = bytes([0, 2, 0, 0, 1, 0])


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    # Frame assembler: chunk-size byte, then the stream.
    cycle = (frame(0x20, 1, 0x40, 0, bytes([0]) + AC) + frame(0x20, 1, 0x41, 0, RC)
             + frame(0x20, 1, 0x42, 0, bytes([0]) + DC))
    write("frame_assembler", "cycle", b"\x3f" + cycle)
    write("frame_assembler", "noise_and_cut", b"\x07xx\r~2001" + frame(0x20, 1, 0x40, 0, bytes([0]) + AC))
    write("frame_assembler", "reference", b"\x10~20014041E00201FD3C\r~200141410000FDB3\r")

    # Answers: CID1/CID2 and layout selector, rc_count/dc_i_adjust byte, the whole INFO.
    for i, (sel, info) in enumerate([(0, bytes([0]) + AC), (1, bytes([0]) + AC_STATES),
                                     (2, bytes([0]) + AC_ALARMS), (3, RC), (4, RC_STATES),
                                     (5, RC_ALARMS), (6, bytes([0]) + DC), (14, bytes([0]) + DC),
                                     (22, bytes([0, 2]) + DC + DC), (23, bytes([0, 2]) + DC_ALARMS * 2),
                                     (15, bytes([0]) + DC_ALARMS)]):
        write("answers", "a%d" % i, bytes([sel, 3]) + info)

    # Device session: config byte, then ops (0 = frame cid1 rtn len info, 1 = refresh, ...).
    def op_frame(cid1_sel, info):
        return bytes([0, cid1_sel, 1, len(info)]) + info
    session = (bytes([0x08, 1]) + op_frame(0, bytes([0]) + AC) + op_frame(0, bytes([0]) + AC_STATES)
               + op_frame(0, bytes([0]) + AC_ALARMS) + op_frame(1, RC) + op_frame(1, RC_STATES)
               + op_frame(1, RC_ALARMS) + op_frame(2, bytes([0]) + DC) + op_frame(2, bytes([0]) + DC_ALARMS)
               + bytes([2, 0, 2, 1, 3, 1, 30]) + b'{"signal_id":"006201","SetValue":"53.5"}' + bytes([4]))
    write("device_session", "first_cycle", session)
    write("device_session", "cache", bytes([0x01, 4, 1]) + bytes(1720) + bytes([2, 0, 5, 200, 1]))

    write("configuration", "full", b'{"appSetting":{"has_ac":"1","has_dc":"1","no_dc_number":"-1",'
          b'"has_a":"1","has_b":"1","has_c":"0","dc_i_adjust":"10","b_mode":"3"},"address":2,'
          b'"thresholdSetting":{"out_v":{"SignalName":"V","NMAlarmID":"1","ID":"2","SignalNumber":"3"},'
          b'"bad":[1],"empty":{}}}')
    write("configuration", "kinds", b'{"appSetting":{"has_dc":true,"b_mode":[3],"dc_i_adjust":{}},'
          b'"thresholdSetting":"x"}')

    write("control_requests", "settime", bytes([0, 4, 7]) + bytes([0x07, 0xEA, 12, 18, 9, 5, 7]))
    write("control_requests", "setdc", bytes([1, 4, 0]) + b'{"signal_id":"006201","SetValue":"53.5"}')
    write("control_requests", "remote", bytes([2, 4, 0]) + b"419500200002")
    write("control_requests", "query", bytes([3, 4, 0]))
    write("control_requests", "null_in", bytes([0, 4, 0x80]) + bytes(7))


if __name__ == "__main__":
    main()
