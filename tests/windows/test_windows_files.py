"""Files a Windows user names on the command line: an upload file (-f) and a
download's output file (-o), both with Chinese names, so that the names must
travel from the wide command line to the file system intact."""

import os

import pytest


@pytest.fixture(scope="module")
def lab(shared_lab):
    for name in ("ping", "tracert", "nslookup"):
        shared_lab.stand_in(name)
    return shared_lab


@pytest.mark.parametrize("args,size", [
    (["-upload"], 300_000),                 # one form upload
    (["-upload", "-r"], 9 * 1024 * 1024),   # three 4 MiB blocks, read at offsets by four workers
])
def test_upload_of_a_file_with_a_chinese_name(lab, args, size):
    workdir = lab.new_workdir()
    data = os.urandom(size)
    (workdir / "测试 文件.bin").write_bytes(data)
    lab.clear_upload_objects()
    r = lab.run_korvanix(args + ["-f", "测试 文件.bin"], cwd=workdir, timeout=300)
    assert r.status == 0, r
    objects = lab.upload_objects()
    assert len(objects) == 1, objects
    assert objects[0]["key"].endswith("_测试 文件.bin")
    assert lab.upload_object(objects[0]["key"]) == data


def test_unreadable_upload_file_ends_the_run_with_255(lab):
    r = lab.run_korvanix(["-upload", "-r", "-f", "没有这个文件.bin"], timeout=120)
    assert r.status == 255, r
    assert "Open file failed =>" in r.stdout and "没有这个文件.bin" in r.stdout
    assert r.report_files == []


def test_download_output_file_with_a_chinese_name(lab):
    workdir = lab.new_workdir()
    (workdir / "下载 结果.bin").write_bytes(b"old content")
    r = lab.run_korvanix(["-download", "-s", lab.http_url("600000.bin"), "-o", "下载 结果.bin"],
                         cwd=workdir, timeout=300)
    assert r.status == 0, r
    # The file holds the general download's whole body; the range download
    # never writes it.
    assert (workdir / "下载 结果.bin").read_bytes() == lab.file_bytes("600000.bin")
    # Only the report and the output file: no temporary file left behind.
    names = sorted(p.name for p in workdir.iterdir())
    twin = r.report_path.name[:-len(".txt")] + ".json"
    assert names == sorted(["下载 结果.bin", r.report_path.name, twin]), names
