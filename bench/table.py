#!/usr/bin/env python3
"""Runs the benchmark programs and prints one Markdown table of our times
against the references measured beside them.

Every program runs the benchmarks the table needs with repetitions in random
interleaved order (Google Benchmark's own), once per round, the programs taking
turns in alternating order, so that a reference in another program is measured
across the same stretch of time. Each figure is the median of all repetitions'
real times; the ratio is ours / reference (below 1: ours is faster), met when it
is at most the target.

  bench/table.py --bin build/linux/bin [--reps 7] [--rounds 2] [--out DIR]

With --against OTHER_BIN, compares two builds instead: each round runs every
program of both builds, one after the other in alternating order, and the table
gives each measured benchmark's median in both and their ratio. The rows that
measure the references (OpenCV, OpenSSL, memcpy), the same code in both builds,
show how far the machine's noise alone moves a ratio.

  bench/table.py --bin after/bin --against before/bin [--reps 5] [--rounds 2]
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

SIDE = "4096 x 4096"

# A workload: (label, ours, reference, target ratio). ours and reference are
# (program, benchmark run name), or own(...) of one: the real time less the
# host's share that the benchmark reports (its counter host_ms, the time our
# host spent making and freeing pictures, arrays and strings in the call). The
# reference's label is shown in the table. Pictures are 32-bit 4096 x 4096 and
# effects run on one thread (hint 1) unless the label says otherwise.
TONE = "lumatone_bench"
BLEND = "lumatone_blend_bench"
CV = "opencv_reference_bench"
SCALE = "lumascale_bench"
MIX = "lumamix_bench"
CIPHER = "ciphercore_bench"
DIGEST = "digestcore_bench"
CALLS = "calls_bench"


def tone(effect, form="ApplyInPlace", mask="plain", hint=1, depth=32):
    return (TONE, f"{effect}/{form}/{depth}/{mask}/hint:{hint}/real_time")


def blend(mode, opacity=50, masked=0, rows=4096):
    return (BLEND, f"Blend/rows:{rows}/mode:{mode}/opacity:{opacity}/masked:{masked}")


def scale(w, h, hint=1, name="PluginBilinearScale"):
    return (SCALE, f"{name}/w:{w}/h:{h}/hint:{hint}/real_time")


def resize(w, h, fresh=1):
    return (SCALE, f"OpenCVResize/w:{w}/h:{h}/fresh:{fresh}/real_time")


# The 24-bit picture, one thread, the workers alone, into an existing picture.
def scale24(w, h):
    return (SCALE, f"Scale24/w:{w}/h:{h}/real_time")


def resize24(w, h):
    return (SCALE, f"OpenCVResize24/w:{w}/h:{h}/real_time")


def own(measured):
    return measured + ("own",)


MEMCPY = (TONE, "Baseline/MemcpyExisting/32/real_time")
MEMCPY_FRESH = (TONE, "Baseline/MemcpyFresh/32/real_time")
EFFECTS = ["Brightness", "ColorFilter", "Contrast", "GrayscaleNtsc", "GrayscaleAverage",
           "Invert", "Sepia"]

WORKLOADS = []
# In place: against a pass over our host's picture that reads and rewrites it and
# computes nothing.
IN_PLACE_BOUND = (TONE, "Baseline/Streams/plain/real_time")
for e in EFFECTS:
    WORKLOADS.append((f"{e} in place", tone(e), ("in-place pass computing nothing",
                                                 IN_PLACE_BOUND), 1.2))
# Into a new picture: the plug-in's own time writes pages the host has already
# made and filled, so its reference is memcpy between existing buffers; the
# host's share is in its own column.
for e in EFFECTS:
    WORKLOADS.append((f"{e} into a new picture, plug-in's own time", own(tone(e, "Apply")),
                      ("memcpy", MEMCPY), 1.2))
# The machine's bound for those rows: a pass into a new host picture that
# computes nothing, its own time (the host's share taken out).
WORKLOADS.append(("Pass into a new picture computing nothing, own time (the machine's bound)",
                  own((TONE, "Baseline/IntoPicture/new/real_time")), ("memcpy", MEMCPY), 1.2))
for e, ref in [("Brightness", "Add"), ("Invert", "BitwiseNot"), ("Contrast", "Lut"),
               ("GrayscaleNtsc", "CvtColorGrey"), ("Sepia", "TransformSepia")]:
    cv_name = {"Add": "cv::add", "BitwiseNot": "cv::bitwise_not", "Lut": "cv::LUT",
               "CvtColorGrey": "cv::cvtColor BGRA2GRAY",
               "TransformSepia": "cv::transform"}[ref]
    WORKLOADS.append((f"{e} in place", tone(e), (cv_name, (CV, f"OpenCV/{ref}/32/real_time")),
                      1.0))
for e in EFFECTS:
    WORKLOADS.append((f"{e} masked in place", tone(e, mask="masked"),
                      ("the same, plain", tone(e)), 1.5))
# The machine's bound for a masked pass: reading picture and 24-bit mask and
# writing the picture, computing nothing, against a plain kernel.
WORKLOADS.append(("Masked pass computing nothing (the machine's bound)",
                  (TONE, "Baseline/Streams/masked/real_time"),
                  ("Brightness in place, plain", tone("Brightness")), 1.5))
WORKLOADS.append(("Blend normal 50 % (rows)", blend(0),
                  ("cv::addWeighted", (CV, "OpenCV/AddWeighted/32/real_time")), 1.0))
WORKLOADS.append(("Blend normal masked (rows)", blend(0, masked=1),
                  ("blend normal, plain", blend(0)), 1.5))
for mode, name in [(1, "multiply"), (2, "screen"), (3, "overlay"), (6, "colour dodge"),
                   (7, "colour burn"), (8, "soft light"), (9, "hard light"), (10, "difference"),
                   (11, "exclusion"), (16, "pin light"), (18, "vivid light"),
                   (19, "linear light"), (21, "linear burn")]:
    WORKLOADS.append((f"Blend {name} (rows)", blend(mode), ("blend normal", blend(0)), 2.0))
for mode, name in [(12, "hue"), (13, "saturation"), (14, "color"), (15, "luminosity")]:
    WORKLOADS.append((f"Blend {name} (rows)", blend(mode), ("blend normal", blend(0)), 4.0))
WORKLOADS += [
    ("Scale halving to 2048 x 2048, plug-in", scale(2048, 2048),
     ("cv::resize INTER_AREA", resize(2048, 2048)), 1.0),
    ("Scale halving to 2048 x 2048, plug-in's own time", own(scale(2048, 2048)),
     ("cv::resize INTER_AREA, existing picture", resize(2048, 2048, 0)), 1.0),
    ("Scale halving to 2048 x 2048, workers", scale(2048, 2048, name="BilinearScale"),
     ("cv::resize INTER_AREA, existing picture", resize(2048, 2048, 0)), 1.0),
    ("Scale halving of a 24-bit picture to 2048 x 2048, workers", scale24(2048, 2048),
     ("cv::resize INTER_AREA, existing picture", resize24(2048, 2048)), 1.0),
    ("Scale to 1000 x 1000, plug-in", scale(1000, 1000),
     ("cv::resize INTER_AREA", resize(1000, 1000)), 1.0),
    ("Scale to 1000 x 1000, workers", scale(1000, 1000, name="BilinearScale"),
     ("cv::resize INTER_AREA, existing picture", resize(1000, 1000, 0)), 1.0),
    ("Scale of a 24-bit picture to 1000 x 1000, workers", scale24(1000, 1000),
     ("cv::resize INTER_AREA, existing picture", resize24(1000, 1000)), 1.0),
    ("Scale x2 to 8192 x 8192, plug-in", scale(8192, 8192),
     ("cv::resize INTER_LINEAR", resize(8192, 8192)), 1.0),
    ("Scale x2 to 8192 x 8192, plug-in's own time", own(scale(8192, 8192)),
     ("cv::resize INTER_LINEAR, existing picture", resize(8192, 8192, 0)), 1.0),
    ("Scale x2 to 8192 x 8192, workers", scale(8192, 8192, name="BilinearScale"),
     ("cv::resize INTER_LINEAR, existing picture", resize(8192, 8192, 0)), 1.0),
    ("Scale x2 of a 24-bit picture to 8192 x 8192, workers", scale24(8192, 8192),
     ("cv::resize INTER_LINEAR, existing picture", resize24(8192, 8192)), 1.0),
    ("Host's NewPicture, 32-bit (not the plug-ins')", (MIX, "BM_HostNewPicture/real_time"),
     ("fresh-buffer memcpy", MEMCPY_FRESH), 1.0),
    ("Split rows into 4 planes", (MIX, "BM_SplitRows4/side:4096"),
     ("cv::split", (MIX, "BM_OpenCV_Split/side:4096/fresh:0")), 1.0),
    ("ExtractChannels, 4 channels", (MIX, "BM_ExtractChannels/flags:15/hint:1/real_time"),
     ("cv::split, new planes", (MIX, "BM_OpenCV_Split/side:4096/fresh:1")), 1.0),
    ("Merge rows from 3 planes", (MIX, "BM_MergeRowsRgb/side:4096"),
     ("cv::merge, 4 planes", (MIX, "BM_OpenCV_Merge/side:4096/fresh:0")), 1.0),
    ("CombineChannels, 3 channels", (MIX, "BM_CombineChannels/form:0/hint:1/real_time"),
     ("cv::merge, new picture", (MIX, "BM_OpenCV_Merge/side:4096/fresh:1")), 1.0),
    ("Blowfish ECB encrypt 1 MiB, plug-in's own time", own((CIPHER, "BM_Plugin/EcbEncrypt")),
     ("OpenSSL BF_ecb_encrypt", (CIPHER, "BM_OpenSSL_EcbEncrypt")), 0.5),
    ("Blowfish ECB decrypt 1 MiB, plug-in's own time", own((CIPHER, "BM_Plugin/EcbDecrypt")),
     ("OpenSSL BF_ecb_encrypt", (CIPHER, "BM_OpenSSL_EcbDecrypt")), 0.5),
    ("Blowfish CBC encrypt 1 MiB, plug-in's own time", own((CIPHER, "BM_Plugin/CbcEncrypt")),
     ("OpenSSL BF_cbc_encrypt", (CIPHER, "BM_OpenSSL_CbcEncrypt")), 1.0),
    ("MD5 of 1 MiB, plug-in", (DIGEST, "BM_Plugin/Md5String"),
     ("OpenSSL MD5", (DIGEST, "BM_OpenSSL_Md5")), 1.0),
    ("HMAC-MD5 of 1 MiB, plug-in", (DIGEST, "BM_Plugin/HmacMd5String"),
     ("OpenSSL HMAC MD5", (DIGEST, "BM_OpenSSL_HmacMd5")), 1.0),
]
# Whole calls on small pictures under the default threading (ours: automatic;
# OpenCV: its own pool), OpenCV in place where ours is, else into a picture it
# has written before.
for side in [32, 256, 1024]:
    for label, ours, ref_label, ref in [
            ("Invert in place", "InvertInPlace", "cv::bitwise_not in place",
             "OpenCVBitwiseNotInPlace"),
            ("Brightness into a new picture", "BrightnessIntoNew", "cv::add, used picture",
             "OpenCVAdd"),
            ("Blend normal 50 %", "BlendNormal", "cv::addWeighted, used picture",
             "OpenCVAddWeighted")]:
        WORKLOADS.append((f"{label}, {side} x {side}, whole call", (CALLS,
                          f"{ours}/side:{side}/real_time"),
                          (ref_label, (CALLS, f"{ref}/side:{side}/real_time")), 2.0))
# One call on a small picture under the default threading, into memory used
# before (our host reuses freed pictures' and arrays' memory; OpenCV writes into a
# picture or planes made before) and into fresh memory (our host gives freed
# memory back to the C library at once; OpenCV makes a new picture or planes).
for side in (256, 1024):
    for fresh, ours_form, cv_form in [(0, "reused memory", "into memory used before"),
                                      (1, "fresh memory", "into new memory")]:
        WORKLOADS.append((f"Scale to half of {side} x {side}, one call, {ours_form}",
                          (SCALE, f"PerCallScaleHalf/side:{side}/fresh:{fresh}/real_time"),
                          (f"cv::resize INTER_AREA, {cv_form}",
                           (SCALE, f"OpenCVResizePerCall/side:{side}/fresh:{fresh}/real_time")),
                          2.0))
        WORKLOADS.append((f"ExtractChannels of {side} x {side}, one call, {ours_form}",
                          (MIX, f"BM_ExtractPerCall/side:{side}/fresh:{fresh}/real_time"),
                          (f"cv::split, {cv_form}",
                           (MIX, f"BM_OpenCV_Split/side:{side}/fresh:{fresh}/real_time")), 2.0))
# Two threads against one (target: at least 1.6x faster). The first row is the
# machine's own bound for a pass over memory, not our code.
WORKLOADS.append(("memcpy, 2 threads (the machine's bound)",
                  (TONE, "Baseline/MemcpyExisting/32/threads:2/real_time"), ("1 thread", MEMCPY),
                  1 / 1.6))
WORKLOADS.append(("In-place pass computing nothing, 2 threads (the machine's bound)",
                  (TONE, "Baseline/InPlace/threads:2/real_time"),
                  ("Brightness in place, 1 thread", tone("Brightness")), 1 / 1.6))
for e in ["Brightness", "Contrast", "Sepia"]:
    WORKLOADS.append((f"{e} in place, 2 threads", tone(e, hint=2),
                      ("1 thread", tone(e)), 1 / 1.6))
WORKLOADS += [
    ("Scale halving, 2 threads, plug-in's own time", own(scale(2048, 2048, 2)),
     ("1 thread", own(scale(2048, 2048))), 1 / 1.6),
    ("ExtractChannels, 2 threads, plug-in's own time",
     own((MIX, "BM_ExtractChannels/flags:15/hint:2/real_time")),
     ("1 thread", own((MIX, "BM_ExtractChannels/flags:15/hint:1/real_time"))), 1 / 1.6),
]

UNITS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def wanted():
    """Benchmark names by program."""
    names = {}
    for _, ours, (_, ref), _ in WORKLOADS:
        for program, name, *_ in (ours, ref):
            names.setdefault(program, set()).add(name)
    return names


def run_program(path, names, reps, min_time, json_path):
    pattern = "^(" + "|".join(re.escape(n) for n in sorted(names)) + ")$"
    command = [path, f"--benchmark_filter={pattern}", f"--benchmark_repetitions={reps}",
               "--benchmark_enable_random_interleaving=true", f"--benchmark_min_time={min_time}",
               "--benchmark_format=json", f"--benchmark_out={json_path}",
               "--benchmark_out_format=json"]
    subprocess.run(command, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with open(json_path) as f:
            return json.load(f).get("benchmarks", [])
    except (OSError, ValueError):
        return []


def gather(bin_dirs, reps, rounds, min_time, out_dir):
    """For each of bin_dirs, the milliseconds of every repetition, by (program,
    name), and for a benchmark that reports the host's share, also by (program,
    name, "own") without it and (program, name, "host") the share alone. The
    builds take turns program by program."""
    all_samples = [{} for _ in bin_dirs]
    names = wanted()
    programs = [p for p in names
                if all(os.path.exists(os.path.join(d, p)) for d in bin_dirs)]
    for r in range(rounds):
        order = programs if r % 2 == 0 else list(reversed(programs))
        builds = list(range(len(bin_dirs)))
        for program in order:
            for b in builds if r % 2 == 0 else reversed(builds):
                print(f"table.py: round {r + 1}/{rounds}: {bin_dirs[b]}/{program}",
                      file=sys.stderr)
                json_path = os.path.join(out_dir, f"{program}.{b}.{r + 1}.json")
                add_samples(all_samples[b], program,
                            run_program(os.path.join(bin_dirs[b], program), names[program],
                                        reps, min_time, json_path))
    return all_samples


def add_samples(samples, program, entries):
    """Adds a program's repetitions to samples, as gather keeps them."""
    for entry in entries:
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            continue
        ms = entry["real_time"] * UNITS[entry.get("time_unit", "ns")]
        key = (program, entry["run_name"])
        samples.setdefault(key, []).append(ms)
        if "host_ms" in entry:
            samples.setdefault(key + ("own",), []).append(ms - entry["host_ms"])
            samples.setdefault(key + ("host",), []).append(entry["host_ms"])


def kept_samples(out_dir):
    """The first build's samples from the JSON files a run kept with --out."""
    samples = {}
    for name in sorted(os.listdir(out_dir)):
        program, build, *_ = name.split(".")
        if name.endswith(".json") and build == "0":
            with open(os.path.join(out_dir, name)) as f:
                add_samples(samples, program, json.load(f).get("benchmarks", []))
    return samples


def comparison(after, before):
    """Every benchmark measured in both builds: medians and after / before."""
    lines = ["| Benchmark | Before (ms) | After (ms) | After / before |", "|---|---:|---:|---:|"]
    for key in sorted(set(after) & set(before)):
        if len(key) > 2 and key[2] == "host":
            continue
        a, b = statistics.median(after[key]), statistics.median(before[key])
        name = f"{key[0]}: {key[1]}" + (" (own time)" if len(key) > 2 else "")
        lines.append(f"| {name} | {figure(b)} | {figure(a)} | {a / b:.2f} |")
    return "\n".join(lines)


def figure(ms):
    if ms < 1:
        return f"{ms:.3g}" if ms > 0 else "0"
    return f"{ms:.2f}" if ms < 100 else f"{ms:.1f}"


def table(samples):
    lines = ["| Workload | Ours (ms) | Host's share (ms) | Reference | Reference (ms) | Ratio "
             "| Target | Meets |",
             "|---|---:|---:|---|---:|---:|---:|---|"]
    met = 0
    for label, ours, (ref_label, ref), target in WORKLOADS:
        a, b = samples.get(ours), samples.get(ref)
        share = samples.get(ours[:2] + ("host",))
        share_text = figure(statistics.median(share)) if share else "–"
        target_text = f"≤ {target:.3g}"
        if not a or not b:
            lines.append(f"| {label} | {figure(statistics.median(a)) if a else 'not measured'} "
                         f"| {share_text} | {ref_label} "
                         f"| {figure(statistics.median(b)) if b else 'not measured'}"
                         f" | – | {target_text} | no |")
            continue
        ours_ms, ref_ms = statistics.median(a), statistics.median(b)
        ratio = ours_ms / ref_ms
        meets = ratio <= target
        met += meets
        lines.append(f"| {label} | {figure(ours_ms)} | {share_text} | {ref_label} | "
                     f"{figure(ref_ms)} | {ratio:.2f} | {target_text} | "
                     f"{'yes' if meets else 'no'} |")
    return "\n".join(lines), met


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/linux/bin")
    parser.add_argument("--reps", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--min-time", default="0.1")
    parser.add_argument("--out", help="folder kept for the JSON output")
    parser.add_argument("--against", help="a second build's bin folder: compare the two")
    parser.add_argument("--from", dest="kept",
                        help="print the table again from the folder a run kept with --out")
    args = parser.parse_args()
    if args.kept:
        print_table(kept_samples(args.kept))
        return
    out_dir = args.out or tempfile.mkdtemp(prefix="bench.")
    os.makedirs(out_dir, exist_ok=True)
    bins = [args.bin] + ([args.against] if args.against else [])
    samples = gather(bins, args.reps, args.rounds, args.min_time, out_dir)
    if not args.out:
        shutil.rmtree(out_dir)
    load = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    if args.against:
        print(f"Medians of {args.reps} x {args.rounds} repetitions, the builds interleaved; "
              f"before: {args.against}, after: {args.bin}. Load: {load}")
        print()
        print(comparison(samples[0], samples[1]))
        return
    print(f"Medians of {args.reps} x {args.rounds} interleaved repetitions; ratio = ours / "
          f"reference time; {SIDE} pictures, one thread unless stated. Load: {load}")
    print()
    print_table(samples[0])


def print_table(samples):
    text, met = table(samples)
    print(text)
    print()
    print(f"{met} of {len(WORKLOADS)} targets met.")


if __name__ == "__main__":
    main()
