"""The diagnosis matrix of real software, healthy networks: plain HTTP,
HTTPS, and a 50 Mbit/s shaped link to a node one province away on the
client's own provider; three runs each, every one `none`. See realmatrix.py
and reallab.py."""

import pytest

from reallab import ZONE
from realmatrix import Row, check, run_rows, shaped

SHAPED_FILE = 4 << 20

ROWS = [
    Row("healthy_http", "none", "nothing", "plain HTTP from nginx, client, resolver and node in one place",
        runs=3, shows=("status 200",)),
    Row("healthy_https", "none", "nothing", "HTTPS from nginx (certificate of the lab CA)",
        url=f"https://www.{ZONE}/600000.bin", runs=3, shows=("status 200",)),
    Row("healthy_shaped_near", "none", "nothing",
        f"tbf rate 50mbit latency 20ms toward the client; the node near.{ZONE} is one province away on the "
        f"client's provider; a {SHAPED_FILE}-byte file", setup=shaped("50mbit", "20ms"),
        url=f"http://near.{ZONE}/big-{SHAPED_FILE}.bin", runs=3, shows=("status 200",)),
]


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    return run_rows(ROWS, tmp_path_factory.mktemp("real_healthy"), big_files=(SHAPED_FILE,))


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_real_row(outcomes, row):
    check(outcomes, row)
