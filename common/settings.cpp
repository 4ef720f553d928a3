// Being written: settings loader.
