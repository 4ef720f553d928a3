select
    LOGO_NUM,
    LOGO_DATA,
    MODIFIED,
    MODIFIER
  from
    SITEBASE.LOGOS
  where
    LOGO_NUM=:EMPLOYEE
  order by
    LOGO_NUM