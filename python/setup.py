"""The Python module korvel_index, pure Python over libkorvel_index.so.1.

A setup.py alone, without pyproject.toml, so that pip builds it with the
setuptools already installed and downloads nothing: pip install ./python
"""

import re
from pathlib import Path

from setuptools import setup

VERSION = re.search(r'^__version__ = "([^"]+)"$',
                    (Path(__file__).parent / "korvel_index" / "__init__.py").read_text(encoding="utf-8"),
                    re.MULTILINE).group(1)

setup(
    name="korvel-index",
    version=VERSION,
    description="Reader of the keyword lookup index kz.ndx, over the library libkorvel_index",
    long_description=(Path(__file__).parent / "README.md").read_text(encoding="utf-8"),
    long_description_content_type="text/markdown",
    license="MIT",
    packages=["korvel_index"],
    package_data={"korvel_index": ["py.typed"]},
    python_requires=">=3.9",
)
