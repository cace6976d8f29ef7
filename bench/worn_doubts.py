#!/usr/bin/env python3
"""How much QEB's doubts mean, on the worn recordings bench/worn.sh leaves in
WORK_DIR (each decoding's image NAME.p, its log NAME.p.log and the program's
true bytes NAME.saved): per band of the front end's confidence, how many
doubtful bits were wrong in the image as kept, and of them how many the
structure confirmed (a confirmed doubt that is wrong would be a false proof);
then how many wrong bits carried no doubt at all. With a threshold, also the
verdicts a run would give if doubts at or above it were taken as read: exact
images that would end with status 3, and wrong ones with no doubt left
unsettled (status 0 for a wrong image).
    bench/worn_doubts.py WORK_DIR [THRESHOLD...]
"""
import glob
import os
import re
import sys

LINE = re.compile(r"^(?:program \d+: )?  (\d+) bit (\d) at [\d.]+ s: read (\d) \((\d+) % sure\), (.*)$")
BANDS = [(50, 60), (60, 70), (70, 80), (80, 90), (90, 95), (95, 101)]


def bit(image, address, number):
    offset = address - 16393
    return image[offset] >> number & 1 if 0 <= offset < len(image) else None


def main():
    work = sys.argv[1]
    thresholds = [float(t) for t in sys.argv[2:]] or [0.9]
    stems = []
    for line in open(os.path.join(work, "results")):
        name, encoder, program = line.split()[:3]
        stems.append(f"{name}.{encoder}.{program.rsplit('.', 1)[0]}")
    # doubted, wrong, confirmed, confirmed and wrong; then doubted and wrong in images that pass the check
    bands = {band: [0, 0, 0, 0, 0, 0] for band in BANDS}
    undoubted_wrong = undoubted_wrong_passed = 0
    recordings = []  # (exact, the check passed, [(confidence, confirmed)])
    for stem in sorted(stems):
        path = os.path.join(work, stem)
        if not os.path.exists(path + ".p") or not os.path.exists(path + ".saved"):
            continue
        kept = open(path + ".p", "rb").read()
        truth = open(path + ".saved", "rb").read()
        doubts = []
        doubted = set()
        # The check's own verdict, from QEB's line: passed, or a loader's.
        report = open(path + ".log").read() if os.path.exists(path + ".log") else ""
        passed = any(words in report for words in (", complete and sound", ", complete with notes", ", complete: "))
        if os.path.exists(path + ".p.log"):
            section = None
            for line in open(path + ".p.log"):
                if line.startswith("Not confirmed"):
                    section = "not"
                elif line.startswith("Confirmed"):
                    section = "confirmed"
                elif line.startswith("Sure"):
                    section = "sure"
                match = LINE.match(line.rstrip("\n"))
                if not match:
                    continue
                address, number, percent = int(match[1]), int(match[2]), int(match[4])
                doubted.add((address, number))
                wrong = bit(kept, address, number) != bit(truth, address, number)
                for band in BANDS:
                    if band[0] <= percent < band[1]:
                        counts = bands[band]
                        counts[0] += 1
                        counts[1] += wrong
                        counts[2] += section == "confirmed"
                        counts[3] += section == "confirmed" and wrong
                        counts[4] += passed
                        counts[5] += passed and wrong
                doubts.append((percent / 100, section == "confirmed"))
        for offset in range(min(len(kept), len(truth))):
            difference = kept[offset] ^ truth[offset]
            for number in range(8):
                if difference >> number & 1 and (offset + 16393, number) not in doubted:
                    undoubted_wrong += 1
                    undoubted_wrong_passed += passed
        recordings.append((kept == truth, passed, doubts))
    print("| confidence | doubtful bits | wrong as kept | share wrong | confirmed by the structure | of them wrong "
          "| in images that pass the check | of them wrong |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for (low, high), (doubted, wrong, confirmed, confirmed_wrong, in_passed, passed_wrong) in bands.items():
        share = f"{100 * wrong / doubted:.1f} %" if doubted else "-"
        print(f"| {low} to {min(high, 100)} % | {doubted} | {wrong} | {share} | {confirmed} | {confirmed_wrong} "
              f"| {in_passed} | {passed_wrong} |")
    print(f"\nWrong bits with no doubt on them: {undoubted_wrong}, of them in images that pass the check: "
          f"{undoubted_wrong_passed}")
    print(f"Recordings: {len(recordings)}")
    for threshold in thresholds:
        exact3 = wrong0 = exact = 0
        for is_exact, passed, doubts in recordings:
            unsettled = any(confidence < threshold and not confirmed for confidence, confirmed in doubts)
            ends_with_3 = not passed or unsettled
            exact += is_exact
            exact3 += is_exact and ends_with_3
            wrong0 += not is_exact and not ends_with_3
        print(f"threshold {threshold:.2f}: exact {exact}, of them status 3: {exact3}; wrong with status 0: {wrong0}")


main()
